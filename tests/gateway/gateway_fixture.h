// Shared ground of the gateway's end-to-end tests: the four builds, one private MariaDB per test
// program, and helpers for logins, replies, trace and event log.
#ifndef DBFERRY_TESTS_GATEWAY_FIXTURE_H
#define DBFERRY_TESTS_GATEWAY_FIXTURE_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/gateway_build_test.h"
#include "dbferry/testing/gateway_builds.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/line_client.h"
#include "dbferry/testing/private_mariadb.h"

namespace dbferry::gateway_test {

using testing::GatewayOptions;
using testing::GatewayProcess;
using testing::LineClient;
using testing::PrivateMariaDb;

using Build = testing::GatewayBuild;
using testing::all_gateway_builds;
using testing::gateway_build_name;

// Every build as it is, then every build again with a pool of connection processes
// (testing::kPoolSettings, the variant "pool"): the parameters of the end-to-end tests. A test
// that by nature needs one process per connection takes all_gateway_builds() instead.
inline const std::vector<Build> &builds_and_pool() {
    return testing::all_gateway_builds_and_pool();
}

// The private server of this test program, started before the first test.
PrivateMariaDb &db();

// "CONNECTDB localhost <user> <password> <database>" for the private server's test user.
std::string login_request();
// How often part occurs in text (overlapping occurrences counted).
std::size_t occurrences(const std::string &text, std::string_view part);
// The reply to a statement that ran and changed `count` rows, CR LF included.
std::string execute_ok(const Build &build, long count);

// Fixture of the tests that run against each build: skips a build that was not built and
// starts a fresh gateway listener for every test.
class GatewayTest : public testing::GatewayBuildTest {
  protected:
    // Also checks that the test user's password shows nowhere.
    void TearDown() override;

    // Checks that the listener accepted client's connection and closed it at once, silently.
    static void expect_closed_at_once(LineClient client);
    // A new client, already logged in with the test user (a failed login fails the test).
    LineClient logged_in();
    // The trace written since `mark` (a size of the trace), once it holds `until`.
    std::string trace_since(std::size_t mark, std::string_view until);
    std::size_t trace_mark() const { return gateway().trace().size(); }
    // Whether the gateway runs with the pool variant.
    bool pooled() const { return !build().variant_settings.empty(); }
    // The listener's children that serve a connection, zombies included: all of them, but
    // with a pool not the idle ones of the pool (a control socket, no TCP socket).
    std::vector<testing::ProcessInfo> connection_processes() const;
    // The listener's children holding a client connection.
    std::vector<testing::ProcessInfo> busy() const;
    // The one connection process serving a connection now (0 when there is not exactly one).
    pid_t serving() const {
        const auto processes = busy();
        return processes.size() == 1 ? processes.front().pid : 0;
    }
    // Waits until the listener has no connection process left, zombies included.
    void expect_no_connection_process_left(
        std::chrono::milliseconds timeout = testing::kDefaultTimeout);
};

// The trace of the dialogue of a query whose result is the two rows (1, 'x') and (2, NULL),
// the client answering READY, WAIT, OK, WAIT, OK and OK_END.
inline constexpr const char *kTwoRowsTrace =
    "\n"
    "Select - before while.\n"
    "Num of fields 2\n"
    "Inside while.\n"
    "Inside for.\nrow: 1\nbufR: 1\x03\n"
    "Inside for.\nrow: x\nbufR: 1\x03x\x03\n"
    "After for.\n"
    "Answer: OK\n"
    "Inside while.\n"
    "Inside for.\nrow: 2\nbufR: 2\x03\n"
    "Inside for.\nrow: NULL\nbufR: 2\x03\x03\n"
    "After for.\n"
    "Answer: OK\n"
    "END\n";

// What a query got through the whole result dialogue, the client answering READY, WAIT and OK
// to everything and OK_END to END.
struct QueryOutcome {
    std::string reply;              // the reply to the query: "BEGIN\r\n", "ERROR SELECT\r\n", ...
    std::vector<std::string> rows;  // the bytes of each row, row end included
    std::string last;               // the line after the last row: "END\r\n", or what came instead
};
QueryOutcome run_query(LineClient &client, std::string_view query);

// Where in the memory of process pid `part` shows: one line per place found, naming the
// mapping ("" when nowhere). Mappings of more than 1 GiB are address space reserved by a
// sanitizer, not memory in use, and are passed over.
std::string places_in_memory(pid_t pid, std::string_view part);

// Descriptors the process pid holds open: all of them, and those that are pidfds.
std::size_t open_descriptors(pid_t pid);
std::size_t open_pidfds(pid_t pid);

// The messages of an event log, each record checked for the form
// "DD/MM/YYYY  HH.MM.SS  message" and a stamp of today (within the test's run).
std::vector<std::string> event_messages(const std::string &log);

// Waits until the gateway's event log holds `count` records and returns their messages.
std::vector<std::string> wait_for_events(const GatewayProcess &gateway, std::size_t count);

}  // namespace dbferry::gateway_test

#endif
