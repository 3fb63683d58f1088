// The `dbferry` command-line client played against `dbferry-conform client` as a person would
// play it: the checker's script typed on a terminal, Ctrl-C once the first row of the query
// that is to be stopped shows, and the session going on after the failing steps.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/temp_dir.h"
#include "dbferry/testing/wait.h"
#include "pty_session.h"

namespace dbferry::client_test {
namespace {

using testing::ExitStatus;
using ::testing::HasSubstr;

// Disabled: the checker fails the step that is stopped after its first row whenever the
// client has answered that row with OK before the stop comes, which a person at a terminal
// cannot avoid (the row shows only once the client has read it, and the client then asks for
// the next one at once); after that failure it ends the script. Enable it once the checker
// takes a stop that follows later rows.
TEST(CliConform, DISABLED_TheClientPassesTheCheckerTypedOnATerminal) {
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--batches", "1000"}}) {
        SCOPED_TRACE(mode.empty() ? "stock dialogue" : "batched");
        dbferry::testing::TempDir dir("dbferry-cli-conform");
        dbferry::testing::SpawnOptions spawn;
        spawn.argv = {DBFERRY_CONFORM_PROGRAM, "client",    "--listen",
                      "127.0.0.1:0",           "--timeout", "10"};
        spawn.argv.insert(spawn.argv.end(), mode.begin(), mode.end());
        spawn.stdout_path = dir.file("report");
        dbferry::testing::ChildProcess checker(spawn);
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n");
        std::smatch found;
        std::string report;
        ASSERT_TRUE(dbferry::testing::wait_until([&] {
            report = dbferry::testing::read_file(dir.file("report"));
            return std::regex_search(report, found, listening);
        }));
        const std::string port = found[1];

        PtySession terminal({DBFERRY_CLI_PROGRAM, "-h", "127.0.0.1", "-P", port, "-u", "ann",
                             "-pPw-1", "-B", "shop"},
                            {{"HOME", dir.path().string()}, {"DBFERRY_HISTFILE", "/dev/null"}});
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        auto type = [&](const std::string &line, const std::string &shown) {
            const std::size_t mark = terminal.screen().size();
            terminal.type(line + "\r");
            EXPECT_TRUE(terminal.wait_for(shown, mark)) << line << terminal.screen().substr(mark);
        };
        type("SELECT id, name FROM item;", "3\txxx");
        type("SELECT id FROM item WHERE id < 0;", "dbferry> ");
        // The query to stop: Ctrl-C as soon as its first row shows.
        const std::size_t mark = terminal.screen().size();
        terminal.type("SELECT id FROM item;\r");
        ASSERT_TRUE(terminal.wait_for("1\tkettle\r\n", mark)) << terminal.screen().substr(mark);
        terminal.type("\x03");
        EXPECT_TRUE(terminal.wait_for("dbferry> ", mark)) << terminal.screen().substr(mark);
        type("UPDATE item SET name = 'pot' WHERE id = 1;", "dbferry> ");
        type("SELECT nothing FROM nowhere;", "ERROR");
        type("DELETE FROM nowhere;", "ERROR");
        terminal.type("quit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
        const std::optional<ExitStatus> status = checker.wait_exit(std::chrono::seconds(30));
        report = dbferry::testing::read_file(dir.file("report"));
        EXPECT_EQ(status, ExitStatus::exit_code(0)) << report;
        EXPECT_THAT(report, HasSubstr("8 passed, 0 failed")) << report;
    }
}

}  // namespace
}  // namespace dbferry::client_test
