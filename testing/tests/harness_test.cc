// The harness itself: the private server is really private and usable, ports do not collide,
// and the line client's reads end on time.
#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/line_client.h"
#include "dbferry/testing/private_mariadb.h"

namespace dbferry::testing {
namespace {

using namespace std::chrono_literals;

// One server is started for the whole suite and shared by its tests, so whatever a test creates
// stays visible to the tests that run after it.
class PrivateMariaDbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { db_ = std::make_unique<PrivateMariaDb>(); }
    static void TearDownTestSuite() { db_.reset(); }
    static std::unique_ptr<PrivateMariaDb> db_;
};
std::unique_ptr<PrivateMariaDb> PrivateMariaDbTest::db_;

TEST_F(PrivateMariaDbTest, TestUserLogsInWithItsPasswordOverSocketAndTcp) {
    struct Case {
        const char *name;
        const char *host;
        const char *password;
        bool works;
    } cases[] = {
        {"socket", "localhost", db_->password().c_str(), true},
        {"tcp", "127.0.0.1", db_->password().c_str(), true},
        {"wrong password", "127.0.0.1", "not-it", false},
        {"no password", "localhost", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MYSQL *handle = mysql_init(nullptr);
        const bool connected =
            mysql_real_connect(handle, c.host, db_->user().c_str(), c.password,
                               db_->database().c_str(), static_cast<unsigned>(db_->port()),
                               db_->socket_path().c_str(), 0) != nullptr;
        // A failed connect leaves the handle allocated with its error text, so the message is read
        // before mysql_close, which both outcomes need.
        EXPECT_EQ(connected, c.works) << mysql_error(handle);
        mysql_close(handle);
    }
}

TEST_F(PrivateMariaDbTest, RootRunsSetupAndQueriesSeeIt) {
    db_->execute(
        "CREATE TABLE harness (a INT, b VARCHAR(10)); INSERT INTO harness VALUES "
        "(1, 'x'), (2, NULL)");
    const std::vector<Row> rows = db_->query("SELECT a, b FROM harness ORDER BY a");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{"1", "x"}));
    // Values arrive as text, and SQL NULL as nullopt, which keeps it distinct from an empty
    // string.
    EXPECT_EQ(rows[1], (Row{"2", std::nullopt}));
    EXPECT_THROW(db_->execute("SELECT * FROM no_such_table"), std::runtime_error);
}

TEST_F(PrivateMariaDbTest, ServerListensOnlyOnLoopbackAndInItsOwnFolder) {
    const std::vector<Row> rows = db_->query("SELECT @@bind_address, @@port, @@socket, @@datadir");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "127.0.0.1");
    EXPECT_EQ(rows[0][1], std::to_string(db_->port()));
    EXPECT_EQ(rows[0][2], db_->socket_path());
    // rfind with position 0 can match only at the start, so this is a prefix test. The server
    // reports its data directory with a trailing slash, which plain equality would trip over.
    EXPECT_EQ(rows[0][3].value_or("").rfind(db_->data_dir(), 0), 0u);
}

// The caller's server options come after the fixture's own: one of them replaces a setting of
// the fixture, and the fixture's other settings stay.
TEST(PrivateMariaDbOptions, ServerOptionsComeAfterTheFixturesOwn) {
    MariaDbOptions options;
    options.server_options = {"--max-connections=1234", "--thread-handling=pool-of-threads"};
    const PrivateMariaDb db(options);
    const std::vector<Row> rows =
        db.query("SELECT @@max_connections, @@thread_handling, @@bind_address");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"1234", "pool-of-threads", "127.0.0.1"}));
}

TEST(PortReservation, PortsHeldAtOnceDiffer) {
    // All 20 reservations are alive together. The set drops duplicates, so equal sizes mean that
    // no two ports match.
    std::vector<PortReservation> held(20);
    std::set<int> ports;
    for (const auto &r : held)
        ports.insert(r.port());
    EXPECT_EQ(ports.size(), held.size());
    // A reserved port must still count as free, since a server has to bind it while the
    // reservation is held, as OneShotServer does below.
    for (int port : ports)
        EXPECT_TRUE(port_is_free(port)) << port;
}

TEST(ChildEnvironment, DropsEveryMysqlVariable) {
    setenv("MYSQL_PWD", "leak", 1);
    setenv("MYSQL_UNIX_PORT", "/nowhere", 1);
    // The two variables set above are inherited ones and must vanish, while the one passed
    // explicitly must survive.
    const auto env = child_environment({{"MYSQL_TCP_PORT", "1234"}});
    unsetenv("MYSQL_PWD");
    unsetenv("MYSQL_UNIX_PORT");
    std::vector<std::string> mysql;
    for (const auto &entry : env)
        if (entry.starts_with("MYSQL_"))
            mysql.push_back(entry);
    EXPECT_EQ(mysql, std::vector<std::string>{"MYSQL_TCP_PORT=1234"});
}

TEST(RunToExit, ReportsStatusAndOutput) {
    const RunResult result = run_to_exit({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(result.status, ExitStatus::exit_code(3));
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    // The sleep outlasts the 200 ms limit by far, so the child cannot have ended by its own exit.
    const RunResult slow = run_to_exit({"/bin/sleep", "10"}, {}, 200ms);
    EXPECT_FALSE(slow.status.exited);
}

// A one-connection server on a reserved port that sends `reply` and then closes or waits.
class OneShotServer {
  public:
    OneShotServer(std::string reply, bool close_after) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_.port()));
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        // The socket already listens here, so a client can connect as soon as the constructor
        // returns, even before the thread reaches accept. The thread uses fd_ through this, so the
        // object must stay in place while it runs.
        thread_ = std::thread([this, reply = std::move(reply), close_after] {
            int client = accept(fd_, nullptr, nullptr);
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (!close_after) {
                char byte;
                recv(client, &byte, 1, 0);  // until the test's client goes away
            }
            ::close(client);
        });
    }
    ~OneShotServer() {
        // Joining comes first because the thread still uses fd_. The join waits until a client has
        // connected and, without close_after, until that client has closed or sent a byte.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_.port(); }

  private:
    PortReservation port_;
    int fd_ = -1;
    std::thread thread_;
};

TEST(LineClient, ReadsEndOnTimeWithWhatArrived) {
    {
        OneShotServer server("LINE ONE\r\nTWO", false);
        // The client is declared after the server and so destroyed first, which ends the server
        // thread's recv and lets the join finish.
        LineClient client(server.port(), 300ms);
        EXPECT_EQ(client.read_line(), "LINE ONE\r\n");
        // Only three of the five bytes ever come, so the read gives up after 300 ms and returns
        // those three.
        EXPECT_EQ(client.read_exact(5), "TWO");
        EXPECT_TRUE(client.timed_out());
        EXPECT_FALSE(client.peer_closed());
    }
    {
        OneShotServer server("BYE\r\n", true);
        LineClient client(server.port(), 5000ms);
        // The server's close ends this read, well before the 5000 ms limit.
        EXPECT_EQ(client.read_to_close(), "BYE\r\n");
        EXPECT_TRUE(client.peer_closed());
        EXPECT_FALSE(client.timed_out());
    }
}

}  // namespace
}  // namespace dbferry::testing
