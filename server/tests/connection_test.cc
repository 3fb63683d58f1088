// A connection process's request loop on a socket pair: the replies, the exit status, the
// event-log records and the trace of each way a connection ends, and the helpers that shape
// what a login traces and what a statement answers. No database server is reachable here:
// every login fails, and requests before a login never touch the database handle.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "channel.h"
#include "connection.h"
#include "dbferry/testing/temp_dir.h"
#include "gateway.h"
#include "login.h"
#include "mariadb_database.h"
#include "socket_pair.h"
#include "statements.h"

namespace dbferry::gateway {
namespace {

// The client library looks for a local server at this socket, which does not exist; set before
// the library's first use in this program.
const bool kNoServer = setenv("MYSQL_UNIX_PORT", "/nonexistent/dbferry-test.sock", 1) == 0;

struct Case {
    const char *name;
    std::string input;    // what the client sends
    bool hang_up;         // then the client ends its sending side (false: keeps it open)
    bool gone;            // the client has closed its socket entirely before any reply
    std::string replies;  // what the client receives
    int status;
    std::vector<std::string> records;
    std::string trace;
};

// A socket channel that owns its socket and counts the send calls.
class SendCountingChannel final : public SocketChannel {
  public:
    explicit SendCountingChannel(UniqueFd socket)
        : SocketChannel(socket.get()), owner_(std::move(socket)) {}
    ssize_t Send(const void *buffer, std::size_t size) override {
        ++sends;
        return SocketChannel::Send(buffer, size);
    }
    void Close() override {
        owner_.reset();
        socket_ = -1;
    }
    int sends = 0;

  private:
    UniqueFd owner_;
};

std::vector<std::string> Messages(const std::string &log) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        const std::string record = log.substr(at, end - at);
        // "DD/MM/YYYY  HH.MM.SS  message"
        EXPECT_GE(record.size(), 22u) << record;
        EXPECT_EQ(record.substr(10, 2), "  ") << record;
        EXPECT_EQ(record.substr(20, 2), "  ") << record;
        out.push_back(record.substr(22));
        at = end + 1;
    }
    return out;
}

void ServeAndCheck(const Case &c, const BuildSettings &settings) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kNoServer);
    testing::TempDir dir("dbferry-connection");
    const EventLog log(dir.file("events.log"));
    UniqueFd trace_file(
        ::open(dir.file("trace.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(trace_file);

    UniqueFd served;
    UniqueFd client;
    ASSERT_EQ(OpenSocketPair(SOCK_STREAM, served, client), 0);
    ASSERT_EQ(::send(client.get(), c.input.data(), c.input.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.input.size()));
    if (c.hang_up)
        ::shutdown(client.get(), SHUT_WR);
    if (c.gone)
        client.reset();

    int status;
    int sends;
    {
        SendCountingChannel channel{std::move(served)};
        MariaDbDatabase database;
        Trace trace(trace_file.get());
        Session session(channel, database, trace, log, settings);
        status = RunRequestLoop(session);
        sends = channel.sends;
    }
    EXPECT_EQ(status, c.status);
    // One send per reply (a failed send is one too).
    const auto replies = std::count(c.replies.begin(), c.replies.end(), '\n');
    EXPECT_EQ(sends, c.gone ? 1 : replies);
    if (client) {
        EXPECT_EQ(ReceiveToEnd(client.get()), c.replies);
    }
    EXPECT_EQ(Messages(testing::read_file(dir.file("events.log"))), c.records);
    EXPECT_EQ(testing::read_file(dir.file("trace.txt")), c.trace);
}

TEST(RequestLoop, EachWayAConnectionEnds) {
    const std::string word91(91, 'W');
    const Case cases[] = {
        {"logout before any login",
         "HELLO\r\nDISCONNECTDB\r\n",
         false,
         false,
         "WRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n",
         0,
         {},
         "Sending WRONG_OPERATOR\nSending DISCONNECTDB_OK\n"},
        {"requests before a login never reach the database",
         "SELECT 1\r\nINSERT INTO t VALUES (1)\r\nSET @a = 1\r\n",
         true,
         false,
         "ERROR SELECT\r\nEXECUTE_NO\r\nEXECUTE_NO\r\n",
         1,
         {"Error of call recv."},
         "Sending ERROR SELECT\nSending EXECUTE_NO\nSending EXECUTE_NO\n"},
        {"client hangs up at once", "", true, false, "", 1, {"Error of call recv."}, ""},
        {"client sends ABC and hangs up",
         "ABC",
         true,
         false,
         "WRONG_OPERATOR\r\n",
         1,
         {"Error of call recv."},
         "Sending WRONG_OPERATOR\n"},
        {"first word over 90 characters",
         word91 + "\r\nHELLO\r\n",
         false,
         false,
         "",
         1,
         {"Too long 1-st word."},
         ""},
        {"first word of 90 characters",
         std::string(90, 'W') + "\r\nDISCONNECTDB\r\n",
         false,
         false,
         "WRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n",
         0,
         {},
         "Sending WRONG_OPERATOR\nSending DISCONNECTDB_OK\n"},
        {"statement word 2 over 90 characters",
         "DELETE " + word91 + "\r\n",
         false,
         false,
         "",
         1,
         {"Too long 2-d word."},
         ""},
        {"refused drop goes on",
         "DROP DATABASE shop\r\n",
         true,
         false,
         "Cannot drop database\r\n",
         1,
         {"Want to drop Database.", "Error of call recv."},
         "Sending Cannot drop database\n"},
        {"failed login ends with status 0",
         "CONNECTDB localhost user Secret-pw-9 shop\r\nHELLO\r\n",
         false,
         false,
         "CONNECTDB_NO\r\n",
         0,
         {},
         "Reciived: CONNECTDB localhost user shop\nlocalhost\nuser\nshop\n"
         "After mysql_real_connect\nCONNECTDB - NULL\nSending CONNECTDB_NO\n"},
        {"login word over 90 characters",
         "CONNECTDB localhost " + word91 + " pw db\r\n",
         false,
         false,
         "",
         1,
         {"Too long 3-d word."},
         "Reciived: CONNECTDB localhost " + word91 + " db\n"},
        // The client is gone: the reply cannot be sent. The process must end with the record
        // and status 1, not through SIGPIPE (which would end this test program too).
        {"reply to a client that is gone",
         "HELLO\r\nHELLO\r\n",
         false,
         true,
         "",
         1,
         {"Error of call send."},
         ""},
    };
    for (const Case &c : cases)
        ServeAndCheck(c, kBuilds[0]);
}

TEST(RequestLoop, TheShortBuildsAnswerSessionStatementsWrongOperator) {
    const Case c = {"COMMIT in a short build",
                    "COMMIT\r\nSET @a=1\r\nDISCONNECTDB\r\n",
                    false,
                    false,
                    "WRONG_OPERATOR\r\nWRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n",
                    0,
                    {},
                    "Sending WRONG_OPERATOR\nSending WRONG_OPERATOR\nSending DISCONNECTDB_OK\n"};
    ServeAndCheck(c, SettingsOf(82));
    ServeAndCheck(c, SettingsOf(8));
}

// The graceful close: the client reads the end right after the last reply, and what it still
// sends is read and dropped until it closes its end, or for the linger time at most.
TEST(GracefulClose, TheEndComesFirstThenTheClientsBytesAreReadUntilItCloses) {
    const struct {
        const char *name;
        bool client_closes;  // after reading the end and sending more; else it never does
        std::chrono::milliseconds linger;
    } cases[] = {
        {"the client closes", true, std::chrono::milliseconds(60000)},
        {"the client never closes", false, std::chrono::milliseconds(100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd served, client;
        ASSERT_EQ(OpenSocketPair(SOCK_STREAM, served, client), 0);
        ASSERT_EQ(::send(served.get(), "CONNECTDB_NO\r\n", 14, MSG_NOSIGNAL), 14);
        std::atomic<bool> closed{false};
        std::string seen;
        std::thread peer([&] {
            seen = ReceiveToEnd(client.get());  // ends at the end, while the gateway lingers
            seen += closed ? " (after the close)" : "";
            ::send(client.get(), "SELECT 1\r\n", 10, MSG_NOSIGNAL);
            if (c.client_closes)
                client.reset();
        });
        const auto start = std::chrono::steady_clock::now();
        CloseGracefully(served.release(), c.linger);
        const auto waited = std::chrono::steady_clock::now() - start;
        closed = true;
        peer.join();
        EXPECT_EQ(seen, "CONNECTDB_NO\r\n");
        if (c.client_closes) {
            EXPECT_LT(waited, c.linger) << "the close waited out the linger time";
        }
        if (client) {
            EXPECT_EQ(ReceiveToEnd(client.get()), "");
        }
    }
}

TEST(LoginTrace, ThePasswordWordIsLeftOut) {
    const struct {
        const char *request, *shown;
    } cases[] = {
        {"CONNECTDB h u secret db", "CONNECTDB h u db"},
        {"CONNECTDB  h   u  secret   db more", "CONNECTDB  h   u   db more"},
        {"  connectdb h u secret", "  connectdb h u"},
        {"CONNECTDB h u", "CONNECTDB h u"},
        {"CONNECTDB h u secret\tdb", "CONNECTDB h u"},
        {"CONNECTDB", "CONNECTDB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(WithoutPassword(c.request), c.shown);
    }
}

TEST(StatementReply, CountIsTheLowThirtyTwoBitsAsASignedNumber) {
    EXPECT_EQ(ExecuteOkReply(3, true), "EXECUTE_OK,3");
    EXPECT_EQ(ExecuteOkReply(0, true), "EXECUTE_OK,0");
    EXPECT_EQ(ExecuteOkReply(~0ull, true), "EXECUTE_OK,-1");
    EXPECT_EQ(ExecuteOkReply(0x1'0000'0005ull, true), "EXECUTE_OK,5");
    EXPECT_EQ(ExecuteOkReply(0x8000'0000ull, true), "EXECUTE_OK,-2147483648");
    EXPECT_EQ(ExecuteOkReply(3, false), "EXECUTE_OK");
}

TEST(Chi, CollectsEndedChildrenAndReturnsAtOnceWhenThereIsNone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(3);
    // Wait until it has ended, leaving it uncollected.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    Chi(SIGCHLD);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "the ended child was not collected";
    EXPECT_EQ(errno, ECHILD);
    Chi(SIGCHLD);  // no child at all: must not block
}

}  // namespace
}  // namespace dbferry::gateway
