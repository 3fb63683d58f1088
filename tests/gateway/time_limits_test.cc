// The time limits of the settings file end to end, in every build: the client's time-outs
// (login, idle, row) close the connection, are recorded and free what the database session
// held; the database connection's own time-outs let go of a host that accepts and stays
// silent; the statement limit stops a runaway query with the usual failure reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TimeLimits : public GatewayTest {
  protected:
    // The named lock this build's tests take in the gateway's database session.
    std::string lock_name() const { return "dbferry_lock_" + build().name; }
    // Whether another session can take the lock within `wait_seconds` (then it lets it go).
    bool lock_is_free(int wait_seconds) {
        const auto rows = db().query("SELECT GET_LOCK('" + lock_name() + "', " +
                                     std::to_string(wait_seconds) + ")");
        const bool taken = rows.at(0).at(0) == "1";
        if (taken)
            db().query("SELECT RELEASE_LOCK('" + lock_name() + "')");
        return taken;
    }
};

TEST_P(TimeLimits, AnExpiredLimitClosesRecordsAndFreesTheDatabaseSession) {
    const std::string t = fresh_table("rows", "id INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2), (3)");
    const struct {
        const char *name;
        std::string settings;
        bool logs_in;                     // and takes the lock
        std::vector<std::string> script;  // then sends these lines
        std::size_t replies;              // bytes it receives for them
        const char *record;
    } cases[] = {
        {"login: nothing sent", "login_timeout = 1", false, {}, 0, "Login time-out from 127.0.0.1"},
        {"login: requests but no login",
         "login_timeout = 1",
         false,
         {"HELLO"},
         16,
         "Login time-out from 127.0.0.1"},
        {"idle: logged in, no request",
         "idle_timeout = 1",
         true,
         {},
         0,
         "Idle time-out from 127.0.0.1"},
        // The client stops answering after the first row of its result.
        {"row: a stored result",
         "row_timeout = 1",
         true,
         {"SELECT id FROM " + t + " ORDER BY id", "READY", "WAIT"},
         7 + 8 + 4,
         "Row time-out from 127.0.0.1"},
        {"row: a streamed result",
         "row_timeout = 1\nresult_buffering = \"stream\"",
         true,
         {"SELECT id FROM " + t + " ORDER BY id", "READY", "WAIT"},
         7 + 8 + 4,
         "Row time-out from 127.0.0.1"},
        {"row: no READY",
         "row_timeout = 1",
         true,
         {"SELECT id FROM " + t},
         7,
         "Row time-out from 127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        // No limit may fire before a second has passed since this point: a login limit
        // counts from the accept, the others from the gateway's read after the last line.
        Clock::time_point quiet_from = Clock::now();
        LineClient client(gateway().port());
        if (c.logs_in) {
            EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
            quiet_from = Clock::now();
            const QueryOutcome lock =
                run_query(client, "SELECT GET_LOCK('" + lock_name() + "', 0)");
            ASSERT_EQ(lock.rows, std::vector<std::string>{"1\x03\x06\x05"});
            EXPECT_FALSE(lock_is_free(0)) << "the gateway's session holds the lock";
        }
        if (c.logs_in && !c.script.empty())
            quiet_from = Clock::now();
        for (const std::string &line : c.script)
            client.send(line + "\r\n");
        EXPECT_EQ(client.read_exact(c.replies).size(), c.replies);
        EXPECT_EQ(client.read_to_close(), "");
        EXPECT_TRUE(client.peer_closed());
        EXPECT_GE(Clock::now() - quiet_from, 1s) << "fired early";
        EXPECT_EQ(wait_for_events(gateway(), 1), std::vector<std::string>{c.record});
        if (c.logs_in) {
            EXPECT_TRUE(lock_is_free(5)) << "the timed-out session still holds the lock";
        }
        EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
    }
}

TEST_P(TimeLimits, APauseWithinTheLimitsOrWithoutThemChangesNothing) {
    const struct {
        const char *name;
        std::optional<std::string> settings;
        bool log_in_first;  // log in, then pause; else pause, then log in
    } cases[] = {
        {"no settings file", std::nullopt, false},
        {"every limit at its default", "login_timeout = 0\nidle_timeout = 0\nrow_timeout = 0",
         false},
        // The login limit ends at CONNECTDB_OK; the row limit bounds answers, not requests.
        {"login limit passed before the pause", "login_timeout = 1", true},
        {"row limit: a request may wait longer", "row_timeout = 1", true},
        {"idle limit longer than the pause", "idle_timeout = 3", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client(gateway().port());
        if (c.log_in_first) {
            EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        }
        std::this_thread::sleep_for(1500ms);
        if (!c.log_in_first) {
            EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        }
        EXPECT_EQ(run_query(client, "SELECT 1").rows, std::vector<std::string>{"1\x03\x06\x05"});
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        EXPECT_EQ(gateway().event_log(), "");
    }
}

// A TCP listener on a loopback address of this test program's own, port 3306 (where the
// builds that name the port connect), that accepts connections into its backlog and never says
// a word: a database host that has stopped answering.
class SilentHost {
  public:
    SilentHost() {
        const unsigned pid = static_cast<unsigned>(getpid());
        address_ = "127.200." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(3306);
        inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
        bound_ =
            bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(fd_, 8) == 0;
    }
    ~SilentHost() { ::close(fd_); }
    bool bound() const { return bound_; }
    const std::string &address() const { return address_; }

  private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST_P(TimeLimits, ASilentDatabaseHostNoLongerHoldsTheConnection) {
    SilentHost host;
    ASSERT_TRUE(host.bound()) << host.address() << ":3306";
    const std::string request = "CONNECTDB " + host.address() + " " + db().user() + " " +
                                db().password() + " " + db().database();
    const struct {
        const char *name;
        std::optional<std::string> settings;
        bool answers;  // CONNECTDB_NO comes (else no reply within the wait)
        std::chrono::milliseconds wait;
    } cases[] = {
        {"no settings: the login waits", std::nullopt, false, 2500ms},
        {"connect time-out", "backend_connect_timeout = 1", true, 20000ms},
        // The greeting belongs to the connection: the read time-out alone does not bound it.
        {"both time-outs", "backend_connect_timeout = 1\nbackend_read_timeout = 1", true, 20000ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The builds that leave the port to the library take it from MYSQL_TCP_PORT.
        restart_with(c.settings, {{"MYSQL_TCP_PORT", "3306"}});
        LineClient client(gateway().port(), c.wait);
        const Clock::time_point asked = Clock::now();
        if (c.answers) {
            EXPECT_EQ(client.request(request), "CONNECTDB_NO\r\n");
            EXPECT_GE(Clock::now() - asked, 1s);
            EXPECT_EQ(client.read_to_close(), "");
            EXPECT_TRUE(client.peer_closed());
        } else {
            EXPECT_EQ(client.request(request), "");
            EXPECT_TRUE(client.timed_out());
            EXPECT_EQ(connection_processes().size(), 1u) << "the connection process waits on";
        }
    }
}

TEST_P(TimeLimits, TheReadTimeOutAlsoBoundsAQueryThatTakesTooLong) {
    restart_with("backend_read_timeout = 1");
    LineClient client = logged_in();
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(client.request("SELECT SLEEP(4)"), "ERROR SELECT\r\n");
    EXPECT_LT(Clock::now() - asked, 3500ms) << "the gateway waited for the query's end";
    // The connection to the database is gone; the client's connection is not.
    EXPECT_EQ(client.request("SELECT 1"), "ERROR SELECT\r\n");
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

TEST_P(TimeLimits, TheStatementLimitStopsARunawayQueryWithTheFailureReply) {
    const std::string t = fresh_table("slow", "a INT");
    const struct {
        const char *name;
        std::optional<std::string> settings;
        std::string request;
        std::string reply;
    } cases[] = {
        {"no settings: the query runs to its end", std::nullopt, "SELECT SLEEP(2)", "BEGIN\r\n"},
        {"within the limit", "statement_timeout = 3", "SELECT SLEEP(1)", "BEGIN\r\n"},
        {"query, stored", "statement_timeout = 1", "SELECT SLEEP(3)", "ERROR SELECT\r\n"},
        {"query, streamed", "statement_timeout = 1\nresult_buffering = \"stream\"",
         "SELECT SLEEP(3)", "ERROR SELECT\r\n"},
        {"statement", "statement_timeout = 1", "INSERT INTO " + t + " SELECT SLEEP(3)",
         "EXECUTE_NO\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client = logged_in();
        const QueryOutcome out = run_query(client, c.request);
        EXPECT_EQ(out.reply, c.reply);
        if (c.reply == "BEGIN\r\n") {
            EXPECT_EQ(out.rows, std::vector<std::string>{"0\x03\x06\x05"});
        }
        // The session goes on.
        EXPECT_EQ(run_query(client, "SELECT 1").rows, std::vector<std::string>{"1\x03\x06\x05"});
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t).at(0).at(0), "0");
}

INSTANTIATE_TEST_SUITE_P(Builds, TimeLimits, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
