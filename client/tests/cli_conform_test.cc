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

// The checker in client mode; its port once it listens.
struct Checker {
    // Port 0 lets the system choose a free port, so the real number is known only from the line
    // the checker writes into its report. If that line does not come in time, `port` stays empty
    // and the test stops on it.
    explicit Checker(const std::vector<std::string> &mode) : dir("dbferry-cli-conform") {
        dbferry::testing::SpawnOptions spawn;
        spawn.argv = {DBFERRY_CONFORM_PROGRAM, "client",    "--listen",
                      "127.0.0.1:0",           "--timeout", "10"};
        spawn.argv.insert(spawn.argv.end(), mode.begin(), mode.end());
        spawn.stdout_path = dir.file("report");
        process.emplace(spawn);
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n");
        std::smatch found;
        std::string report;
        // `report` lives outside the lambda because `found` holds iterators into it: the string
        // must stay alive and unchanged until the port is copied out below.
        if (dbferry::testing::wait_until([&] {
                report = dbferry::testing::read_file(dir.file("report"));
                return std::regex_search(report, found, listening);
            })) {
            port = found[1];
        }
    }
    std::string report() const { return dbferry::testing::read_file(dir.file("report")); }

    // Declared before the process so that it is destroyed after it; the checker's report lies in
    // this directory.
    dbferry::testing::TempDir dir;
    std::optional<dbferry::testing::ChildProcess> process;
    std::string port;
};

// Each mode gets its own checker and its own client. The steps must keep this order, since the
// checker follows a fixed script and counts what passed.
TEST(CliConform, TheClientPassesTheCheckerTypedOnATerminal) {
    const struct {
        const char *name;
        std::vector<std::string> checker;
        const char *query_error;      // what the failing query shows
        const char *statement_error;  // what the failing statement shows
    } modes[] = {
        {"stock dialogue",
         {},
         "ERROR: the database refused the query (ERROR SELECT)",
         "ERROR: the database refused the statement (EXECUTE_NO)"},
        {"batched",
         {"--batches", "1000"},
         "ERROR: the database stopped the query (ERROR SELECT)",
         "ERROR: the database refused the statement (EXECUTE_NO)"},
        {"batched, with reply details",
         {"--batches", "1", "--details"},
         "ERROR 1146 (42S02): Table 'shop.nowhere' doesn't exist",
         "ERROR 1054 (42S22): Unknown column 'a' in 'SET'"},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.name);
        Checker checker(mode.checker);
        ASSERT_FALSE(checker.port.empty()) << checker.report();
        // HOME points into the temporary directory and the history goes to /dev/null, so the files
        // of whoever runs the test play no part.
        PtySession terminal(
            {DBFERRY_CLI_PROGRAM, "-h", "127.0.0.1", "-P", checker.port, "-u", "ann", "-pPw-1",
             "-B", "shop"},
            {{"HOME", checker.dir.path().string()}, {"DBFERRY_HISTFILE", "/dev/null"}});
        ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
        // `mark` is the length of the screen before typing, so the waits look only at newer output
        // and an earlier prompt cannot satisfy them. The ASSERT leaves just this lambda, not the
        // whole test.
        auto type = [&](const std::string &line, const std::string &shown) {
            const std::size_t mark = terminal.screen().size();
            ASSERT_TRUE(terminal.wait_for_key_input()) << terminal.screen().substr(mark);
            terminal.type(line + "\r");
            EXPECT_TRUE(terminal.wait_for(shown, mark)) << line << terminal.screen().substr(mark);
            EXPECT_TRUE(terminal.wait_for("dbferry> ", mark)) << terminal.screen().substr(mark);
        };
        type("SELECT id, name FROM item;", "3\txxx");
        // No row is expected, so the returning prompt is all there is to wait for.
        type("SELECT id FROM item WHERE id < 0;", "dbferry> ");
        // The query to stop: Ctrl-C as soon as its first row shows, which the checker holds
        // the second one back for.
        const std::size_t mark = terminal.screen().size();
        // Typed by hand because `type` would wait for the prompt, which comes back only after the
        // Ctrl-C that has to be sent in between.
        ASSERT_TRUE(terminal.wait_for_key_input());
        terminal.type("SELECT id FROM item;\r");
        ASSERT_TRUE(terminal.wait_for("1\tkettle\r\n", mark)) << terminal.screen().substr(mark);
        terminal.type("\x03");
        EXPECT_TRUE(terminal.wait_for("ERROR: query stopped by Ctrl-C after 1 row\r\n", mark))
            << terminal.screen().substr(mark);
        EXPECT_TRUE(terminal.wait_for("dbferry> ", mark)) << terminal.screen().substr(mark);
        type("UPDATE item SET name = 'pot' WHERE id = 1;", "dbferry> ");
        type("SELECT nothing FROM nowhere;", mode.query_error);
        type("UPDATE nowhere SET a = 1;", mode.statement_error);
        // No prompt follows quit, so this line does not go through `type` either.
        terminal.type("quit\r");
        EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(0)) << terminal.screen();
        const std::optional<ExitStatus> status =
            checker.process->wait_exit(std::chrono::seconds(30));
        // Read after the wait for the checker's exit, so that the summary line is already in it.
        const std::string report = checker.report();
        EXPECT_EQ(status, ExitStatus::exit_code(0)) << report;
        EXPECT_THAT(report, HasSubstr("8 passed, 0 failed")) << report;
    }
}

}  // namespace
}  // namespace dbferry::client_test
