// Checking a client: the checker plays a gateway on a port of its own and leads the client
// under test through a fixed script, checking every byte the client sends. The client must, on
// one connection and in this order:
//   1. log in (CONNECTDB and four words of its choice; the checker accepts any login),
//   2. run a query and read all of its rows (three rows, one with an empty field and one longer
//      than a request may be),
//   3. run a query and read its result, which has no rows,
//   4. run a query and stop it after its first row: in place of the row's answer, or after
//      OK (in the batched dialogue, a batch asked for ahead) ahead of the next step or in
//      answer to it; the checker holds that step back until the client sends a line or the
//      time-out passes, so that a person at the client has the time to stop it,
//   5. run a statement (answered EXECUTE_OK,1),
//   6. run a query that fails (ERROR SELECT) and go on,
//   7. run a statement that fails (EXECUTE_NO) and go on,
//   8. log out (DISCONNECTDB) and close the connection.
// Between these steps the client may send requests of its own for its session's set-up and its
// error reports: any SET (answered EXECUTE_OK,0) and SHOW ERRORS or SHOW WARNINGS (answered with
// an empty result); they must be well-formed like every other request. A request for batched
// results (DBFERRY-FEATURES) is answered WRONG_OPERATOR, as a gateway that does not offer them
// answers it.
//
// With batch_rows set the checker offers batched results of at most that many rows a batch, as
// a gateway with result_batches on does ("FEATURES_ON BATCHES:N"). The client must then ask for
// them before its first query, and its queries take the batched dialogue: the rows of step 2
// (the second one's name NULL) come in batches, each asked for with "MORE k"; step 4 gives one
// row a batch, and the client may ask for one batch ahead before it stops with any other line;
// and in step 6 the query fails (ERROR SELECT) after its first batch.
//
// With details set the checker offers reply details, as a gateway with reply_details on does
// ("FEATURES_ON ... DETAILS"). A client that asks for them gets, in the same send, the line
// "OK_DETAILS <affected> <insert id> <warnings>" after every EXECUTE_OK reply, and the line
// "ERROR_DETAILS <code> <sqlstate>" and a framed message (a 4-byte big-endian length, then the
// bytes) after every failure reply; it must read them and stay in step.
#ifndef DBFERRY_CONFORM_CLIENT_CHECK_H
#define DBFERRY_CONFORM_CLIENT_CHECK_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "report.h"

namespace dbferry::conform {

struct ClientCheck {
    std::string host = "127.0.0.1";  // where the checker listens
    std::uint16_t port = 0;
    int clients = 1;             // connections to check one after another before the checker ends
    std::size_t batch_rows = 0;  // 0: no batched results offered
    bool details = false;        // reply details offered
    std::chrono::milliseconds timeout{10'000};
};

// Listens, says so on `out` ("listening on HOST:PORT", with the port the system chose for port
// 0), then checks `clients` connections in turn into report. A socket that cannot be opened is
// a failed case.
void check_clients(const ClientCheck &check, Report &report, std::FILE *out);

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_CLIENT_CHECK_H
