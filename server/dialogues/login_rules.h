// The rules of the run-time settings on what a CONNECTDB may name: the database hosts
// (allow_hosts), the users (allow_users) and the databases (allow_databases). An unset rule
// allows everything. Nothing here resolves a name or touches a socket.
//
//   LoginRefusal(run, "localhost", "shop_app", "shop")  == ""  (allowed)
//   LoginRefusal(run, "10.9.9.9", "shop_app", "shop")
//       == "allow_hosts does not name host 10.9.9.9"   (with allow_hosts = ["localhost"])
#ifndef DBFERRY_SERVER_LOGIN_RULES_H
#define DBFERRY_SERVER_LOGIN_RULES_H

#include <span>
#include <string>
#include <string_view>

#include "settings.h"

namespace dbferry::gateway {

// Whether one allow_hosts rule admits the host word of a CONNECTDB:
//  - a CIDR range ("127.0.0.0/8", "::1/128") or an address ("127.0.0.1") admits a host word
//    that is an address literal in that range (compared as addresses, so "::1" and
//    "0:0:0:0:0:0:0:1" are one host); it never admits a name, even one that would resolve into
//    the range, as the name could resolve elsewhere by the time the connection is made;
//  - a name admits the same name, compared without regard to ASCII case ("LocalHost" is
//    "localhost"); nothing else, no trailing dot, no sub-domain.
bool HostRuleAdmits(std::string_view rule, std::string_view host);

// A pattern of allow_users and allow_databases: '*' stands for any run of bytes (also none),
// '?' for exactly one byte, every other byte for itself; case counts, as it does for the
// database's own user and database names.
//   GlobMatches("shop_*", "shop_app") == true
//   GlobMatches("app?", "app12") == false
bool GlobMatches(std::string_view pattern, std::string_view text);

// The first rule of the settings that refuses host, user and database (tested in that order),
// as a text for the event log naming the rule and the word it refused; empty when every rule
// allows the login. A word's bytes outside printable ASCII are written \xHH.
std::string LoginRefusal(const Settings &run, std::string_view host, std::string_view user,
                         std::string_view database);

// A client's word as it may stand in an event-log record: printable ASCII as it is, a
// backslash and every other byte as \xHH, so no word can break or forge a record.
std::string RecordableWord(std::string_view word);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LOGIN_RULES_H
