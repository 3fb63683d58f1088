// The programs as an operator starts them, in every build: the command line, DBFERRY_PORT, a
// port already taken, an event log that cannot be written, several clients at once, and no
// zombie after many short connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::ExitStatus;
using testing::run_to_exit;

class Listener : public GatewayTest {};

TEST_P(Listener, CommandLine) {
    const std::string &program = build().program;
    const auto usage = run_to_exit({program});
    EXPECT_EQ(usage.status, ExitStatus::exit_code(2));
    EXPECT_EQ(usage.err, "usage: " + build().name + " EVENT_LOG\n");
    EXPECT_EQ(usage.out, "");

    const auto help = run_to_exit({program, "--help"});
    EXPECT_EQ(help.status, ExitStatus::exit_code(0));
    EXPECT_EQ(help.out.rfind("usage: " + build().name + " EVENT_LOG\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("DBFERRY_PORT"), std::string::npos);

    const auto version = run_to_exit({program, "--version"});
    EXPECT_EQ(version.status, ExitStatus::exit_code(0));
    EXPECT_EQ(version.out.rfind(build().name + " (dbferry ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find("build " + build().name.substr(7) + "\n"), std::string::npos)
        << version.out;
    EXPECT_NE(version.out.find("client library: MariaDB Connector/C "), std::string::npos)
        << version.out;

    for (const char *bad : {"", "http", "0", "70000", "33 10"}) {
        SCOPED_TRACE(bad);
        const auto refused = run_to_exit({program, "events.log"}, {{"DBFERRY_PORT", bad}});
        EXPECT_EQ(refused.status, ExitStatus::exit_code(2));
        EXPECT_NE(refused.err.find("DBFERRY_PORT"), std::string::npos) << refused.err;
    }
}

TEST_P(Listener, APortAlreadyBoundStopsTheSecondListener) {
    EXPECT_EQ(gateway().trace(), "") << "the listener writes no trace";
    GatewayOptions same_port;
    same_port.port = gateway().port();
    same_port.wait_listening = false;
    GatewayProcess second(build().program, db(), same_port);
    EXPECT_EQ(second.wait_exit(), ExitStatus::exit_code(1));
    EXPECT_EQ(event_messages(second.event_log()), std::vector<std::string>{"Error of call bind"});
    EXPECT_NE(second.error_output().find("bind 0.0.0.0:" + std::to_string(gateway().port()) +
                                         ": Address already in use"),
              std::string::npos)
        << second.error_output();
    EXPECT_TRUE(gateway().running()) << "the first listener is unaffected";
}

TEST_P(Listener, AnEventLogThatCannotBeWrittenLosesRecordsOnly) {
    GatewayOptions options;
    options.args = std::vector<std::string>{"/nonexistent-dbferry-folder/events.log"};
    restart(options);
    {
        LineClient quiet(gateway().port());  // ends with a record that is lost
    }
    LineClient client = logged_in();
    EXPECT_EQ(client.request("DROP DATABASE x"), "Cannot drop database\r\n");
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_TRUE(gateway().running());
}

TEST_P(Listener, ClientsAtOnceHaveTheirOwnProcessAndDatabaseConnection) {
    LineClient first = logged_in();
    LineClient second = logged_in();
    EXPECT_TRUE(testing::wait_until([&] { return gateway().children().size() == 2; }));
    EXPECT_EQ(first.request("SET @mine = 1"),
              build().session_statements ? execute_ok(build(), 0) : "WRONG_OPERATOR\r\n");
    EXPECT_EQ(first.request("CREATE TEMPORARY TABLE only_first (a INT)"), execute_ok(build(), 0));
    EXPECT_EQ(second.request("INSERT INTO only_first VALUES (1)"), "EXECUTE_NO\r\n");
    EXPECT_EQ(first.request("INSERT INTO only_first VALUES (1)"), execute_ok(build(), 1));
    EXPECT_EQ(second.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_EQ(first.request("INSERT INTO only_first VALUES (2)"), execute_ok(build(), 1));
}

TEST_P(Listener, NoZombiesAfterManyShortConnections) {
    constexpr int kConnections = 150;
    for (int i = 0; i < kConnections; ++i) {
        LineClient client(gateway().port());
        if (i % 3 == 0) {
            client.send("DISCONNECTDB\r\n");  // status 0
        } else if (i % 3 == 1) {
            client.send("HELLO\r\n");  // then the close: status 1
        }
        // else: connect and close at once
    }
    std::vector<testing::ProcessInfo> left;
    EXPECT_TRUE(testing::wait_until([&] {
        left = gateway().children();
        return left.empty();
    })) << left.size()
        << " children left, the first in state " << left.front().state;
    EXPECT_TRUE(gateway().running());
    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, Listener, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
