// The `dbferry` command-line client against a scripted stand-in gateway, for what is cheap to
// script and slow or impossible to get from the real one: a long result whose later rows are
// wider than the first and hold terminal controls, and a reply that trickles in.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "pty_session.h"
#include "scripted_peer.h"

namespace dbferry::client_test {
namespace {

using client::testing::PeerSide;
using client::testing::ScriptedPeer;
using testing::ExitStatus;
using ::testing::HasSubstr;

std::vector<std::string> command(const ScriptedPeer &peer, const std::vector<std::string> &args) {
    // --no-defaults: no option file of the person running the tests is read.
    std::vector<std::string> argv = {DBFERRY_CLI_PROGRAM,
                                     "--no-defaults",
                                     "--gateway",
                                     "127.0.0.1:" + std::to_string(peer.port()),
                                     "-u",
                                     "ann",
                                     "-pPw-1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("shop");
    return argv;
}

// A gate that a peer's script waits at until the test opens it.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Sends one row of the dialogue: STRING, the client's WAIT, the row; then reads the client's
// answer to it.
void send_row(PeerSide &side, const std::string &bytes) {
    side.send("STRING\r\n");
    side.line();
    side.send(bytes);
    side.line();
}

TEST(CliTable, ALongResultIsPrintedAsItArrivesWithTheWidthsOfItsFirstRows) {
    constexpr int kRows = 5000;  // the table holds at most its first 1000
    Gate gate;
    ScriptedPeer peer([&](PeerSide &side) {
        side.accept_login();
        side.line();
        side.send("BEGIN\r\n");
        side.line();
        for (int i = 1; i <= kRows; ++i) {
            std::string value = "row-" + std::to_string(i);
            if (i == 1500)
                value = "abcdefghijklmnopqr";
            if (i == 1501)
                value =
                    "\x9b"
                    "31m\xc3\xa9\xe2\x82\xac";
            send_row(side, std::to_string(i) + "\x03" + value + "\x03\x06\x05");
            // Here a client that held every row would have printed none.
            if (i == 1000)
                gate.pass();
        }
        side.send("END\r\n");
        side.line();
        side.line();
        side.send("DISCONNECTDB_OK\r\n");
        side.sees_close();
    });
    // On a terminal the table is the default.
    PtySession terminal(command(peer, {"-e", "SELECT id, v FROM item"}));
    const bool printed_early =
        terminal.wait_for("| 1000 | row-1000 |\r\n", 0, std::chrono::seconds(10));
    gate.open();
    ASSERT_TRUE(printed_early) << terminal.screen().substr(0, 400);
    EXPECT_EQ(terminal.wait_exit(std::chrono::seconds(120)), ExitStatus::exit_code(0));
    const std::string &shown = terminal.screen();
    EXPECT_TRUE(shown.starts_with("+------+----------+\r\n| 1    | row-1    |\r\n"))
        << shown.substr(0, 80);
    // A later value wider than its column wraps inside it; controls are escaped even when cut.
    EXPECT_THAT(shown, HasSubstr("| 1499 | row-1499 |\r\n"
                                 "| 1500 | abcdefgh |\r\n"
                                 "|      | ijklmnop |\r\n"
                                 "|      | qr       |\r\n"
                                 "| 1501 | \\x9b31m\xc3\xa9 |\r\n"
                                 "|      | \xe2\x82\xac        |\r\n"
                                 "| 1502 | row-1502 |\r\n"));
    EXPECT_EQ(shown.find('\x9b'), std::string::npos);
    EXPECT_THAT(shown,
                HasSubstr("| 5000 | row-5000 |\r\n+------+----------+\r\n5000 rows in set ("));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '+'), 6);  // the top and bottom border
}

TEST(CliTimeout, AReplyThatTricklesInRunsIntoTheDeadline) {
    // One byte every 300 ms: each wait is far below the second allowed, the reply is not.
    ScriptedPeer peer([](PeerSide &side) {
        side.accept_login();
        side.line();
        for (char c : std::string_view("EXECUTE_OK,1\r\n")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!side.send(std::string_view(&c, 1)))
                return;
        }
        side.sees_close();
    });
    const testing::RunResult r = testing::run_to_exit(
        command(peer, {"--timeout=1", "-e", "DELETE FROM item"}), {}, std::chrono::seconds(60));
    EXPECT_EQ(r.status, ExitStatus::exit_code(1)) << r.err;
    EXPECT_EQ(r.err, "ERROR: timed out waiting for the gateway\n");
}

// A hostile gateway announces a million columns, or sends a batch of rows made of empty values
// only: the client ends with one error line and status 1, without growing and without an abort.
TEST(CliHostileGateway, HugeColumnCountsAndEmptyValuesEndInAnError) {
    auto framed_zeros = [](std::size_t count) { return std::string(4 * count, '\0'); };
    struct Case {
        std::string what;
        std::string reply;
        std::string err;
    };
    const Case cases[] = {
        {"a million columns", "COLUMNS 1000000\r\n" + framed_zeros(2 * 1000),
         "ERROR: the gateway announced 1000000 columns, more than 4096\n"},
        // 4096 empty names and types, then rows of 4096 empty values: 16 KiB on the wire each.
        {"rows of empty values",
         "COLUMNS 4096\r\n" + framed_zeros(2 * 4096) + "NEXT\r\nROWS 1000\r\n" +
             framed_zeros(4096 * 1000) + "END\r\n",
         ""},
    };
    for (const Case &k : cases) {
        ScriptedPeer peer([&](PeerSide &side) {
            side.features_reply = "FEATURES_ON BATCHES:1000";
            side.accept_login();
            side.line();
            for (std::size_t at = 0; at < k.reply.size(); at += 65536) {
                if (!side.send(std::string_view(k.reply).substr(at, 65536)))
                    return;
            }
            side.sees_close();
        });
        const testing::RunResult r = testing::run_to_exit(
            command(peer, {"-B", "-e", "SELECT * FROM wide"}), {}, std::chrono::seconds(60));
        EXPECT_EQ(r.status, ExitStatus::exit_code(1)) << k.what << ": " << r.err;
        if (!k.err.empty()) {
            EXPECT_EQ(r.err, k.err) << k.what;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << k.what << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR: ")) << k.what;
    }
}

// --connect-timeout bounds connecting alone: a TLS gateway that accepts and never answers the
// handshake is given up on in time, while --timeout is not set at all.
TEST(CliTimeout, TheConnectTimeoutBoundsAConnectThatHangs) {
    // Reads whatever comes (the TLS hello) and answers nothing until the client is gone.
    ScriptedPeer peer([](PeerSide &side) {
        while (side.line() != "<closed>") {
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const testing::RunResult r =
        testing::run_to_exit(command(peer, {"--tls", "--connect-timeout=1", "-e", "SELECT 1"}), {},
                             std::chrono::seconds(60));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, ExitStatus::exit_code(1)) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no connection within 1 seconds (--connect-timeout)"));
}

// A gateway that goes away ends an interactive session too, with status 1: there is nothing
// left to type statements into.
TEST(CliLostGateway, EndsAnInteractiveSessionWithAFailure) {
    ScriptedPeer peer([](PeerSide &side) {
        side.accept_login();
        side.line();  // the query, answered by closing the connection
    });
    PtySession terminal(command(peer, {}), {{"DBFERRY_HISTFILE", "/dev/null"}});
    ASSERT_TRUE(terminal.wait_for("dbferry> ")) << terminal.screen();
    terminal.type("SELECT 1;\r");
    EXPECT_EQ(terminal.wait_exit(), ExitStatus::exit_code(1)) << terminal.screen();
    EXPECT_THAT(terminal.screen(), HasSubstr("ERROR: the gateway closed the connection\r\n"));
}

}  // namespace
}  // namespace dbferry::client_test
