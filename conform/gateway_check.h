// Checking a running gateway: the worked sessions of the protocol document and the checker's
// own rule cases, played against it with the checker's own login in a scratch table that the
// checker creates and drops.
#ifndef DBFERRY_CONFORM_GATEWAY_CHECK_H
#define DBFERRY_CONFORM_GATEWAY_CHECK_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace dbferry::conform {

struct GatewayTarget {
    std::string host;  // the gateway
    std::uint16_t port = 3310;
    // The login the sessions use in place of the document's example values. The account needs
    // the rights to create, fill and drop a table in the database.
    std::string db_host;
    std::string user;
    std::string password;
    std::string database;
    // The build to check against (97, 94, 82 or 8); nullopt: found out from the gateway's
    // answers (97 and 94 differ on no byte of the wire and are checked alike).
    std::optional<int> build;
    // The gateway's extra_query_words and extra_statement_words, upper-cased: first words it
    // dispatches as queries and as statements beyond the build's table.
    std::vector<std::string> extra_query_words;
    std::vector<std::string> extra_statement_words;
    std::chrono::milliseconds timeout{10'000};
};

// Plays every session of document that applies to the target's build and settings, then the
// rule cases (gateway_rules.h), one case each, into report; a session that does not apply gets
// a SKIP line with the reason. The drop refusal is played first, and a gateway that fails it is
// not sent a session's drop of the checker's database. The scratch table is named after this
// process so that checkers side by side never share one.
void check_gateway(const GatewayTarget &target, std::string_view document, Report &report);

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_GATEWAY_CHECK_H
