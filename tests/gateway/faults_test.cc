// Faults around a running gateway, in every build: the database killed and restarted under a
// session, inside a result dialogue and while it runs a request; the database stopped, with and
// without the database time-outs; the client gone at each point of a session. This program kills
// its private MariaDB, so it shares that server with no other test program.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::wait_until;

// The number of sockets process `pid` holds.
int sockets_of(pid_t pid) {
    int sockets = 0;
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.string().starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

// What /proc shows of process `pid`: its state letter ('S', 'T' stopped, 'Z' zombie; 0 when
// there is no such process) and, for a zombie, the status a wait would report.
struct ProcessState {
    char state = 0;
    int wait_status = 0;
};

ProcessState state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return {};
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    // From the state on (field 3); the exit code is field 52.
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    if (values.empty())
        return {};
    ProcessState state{values[0][0], 0};
    if (values.size() > 49)
        state.wait_status = std::stoi(values[49]);
    return state;
}

// The builds whose listener collects its ended children with a handler; in the others the
// system does, and no exit status of a connection process is ever seen.
bool collects_children(const Build &build) {
    return build.name == "dbferry97" || build.name == "dbferry82";
}

// True when a session of the private server runs a statement whose text holds `part`.
bool database_runs(std::string_view part) {
    std::string pattern;
    for (char c : part)
        pattern += c == '\'' ? std::string("''") : std::string(1, c);
    const auto rows =
        db().query("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%" +
                   pattern + "%' AND id <> CONNECTION_ID()");
    return !rows.empty() && rows[0][0] == "1";
}

class Faults : public GatewayTest {
  protected:
    // Whatever a test did to the server, the next one finds it running.
    void TearDown() override {
        if (has_gateway())
            ::kill(gateway().pid(), SIGCONT);
        db().resume();
        if (!db().running())
            db().restart();
        GatewayTest::TearDown();
    }

    // The single connection process of the gateway, once there is exactly one.
    pid_t only_child() {
        std::vector<testing::ProcessInfo> children;
        EXPECT_TRUE(wait_until([&] {
            children = connection_processes();
            return children.size() == 1;
        })) << children.size()
            << " connection processes";
        return children.empty() ? -1 : children.front().pid;
    }

    // A logged-in client works from start to end: a statement and a logout.
    void expect_a_new_session_works(const std::string &table) {
        LineClient client = logged_in();
        EXPECT_EQ(client.request("INSERT INTO " + table + " VALUES (100)"), execute_ok(build(), 1));
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
};

// One exchange of a session: a line the client sends and the bytes it must receive.
struct Step {
    std::string send;
    std::string receive;
};

void play(LineClient &client, const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        SCOPED_TRACE(step.send);
        ASSERT_TRUE(client.send(step.send + "\r\n"));
        EXPECT_EQ(client.read_exact(step.receive.size()), step.receive);
    }
}

TEST_P(Faults, DatabaseKilledAndRestartedUnderAnIdleSession) {
    const std::string t = fresh_table("idle", "a INT");
    LineClient client = logged_in();
    EXPECT_EQ(client.request("INSERT INTO " + t + " VALUES (1)"), execute_ok(build(), 1));

    db().kill();
    // The session stays; what needs the database fails with the usual reply.
    play(client, {{"INSERT INTO " + t + " VALUES (2)", "EXECUTE_NO\r\n"},
                  {"SELECT a FROM " + t, "ERROR SELECT\r\n"},
                  {"HELLO", "WRONG_OPERATOR\r\n"},
                  {"DROP DATABASE " + t, "Cannot drop database\r\n"}});
    {
        LineClient refused(gateway().port());
        EXPECT_EQ(refused.request(login_request()), "CONNECTDB_NO\r\n");
        EXPECT_EQ(refused.read_to_close(), "");
        EXPECT_TRUE(refused.peer_closed());
    }

    db().restart();
    // The session's database connection is lost for good; a new login in the same session
    // replaces it.
    play(client, {{"INSERT INTO " + t + " VALUES (3)", "EXECUTE_NO\r\n"},
                  {"SELECT a FROM " + t, "ERROR SELECT\r\n"},
                  {login_request(), "CONNECTDB_OK\r\n"},
                  {"INSERT INTO " + t + " VALUES (4)", execute_ok(build(), 1)},
                  {"SELECT a FROM " + t + " ORDER BY a", "BEGIN\r\n"},
                  {"READY", "STRING\r\n"},
                  {"WAIT", "1\x03\x06\x05"},
                  {"OK", "STRING\r\n"},
                  {"WAIT", "4\x03\x06\x05"},
                  {"OK", "END\r\n"},
                  {"OK_END", ""},
                  {"DISCONNECTDB", "DISCONNECTDB_OK\r\n"}});
    expect_a_new_session_works(t);
    EXPECT_EQ(wait_for_events(gateway(), 1), std::vector<std::string>{"Want to drop Database."});
    expect_no_connection_process_left();
}

// The rows of a query are stored in the connection process before BEGIN, so a database that
// dies inside the dialogue takes none of them away; only the next request fails.
TEST_P(Faults, DatabaseKilledInsideAResultDialogue) {
    const std::string t = fresh_table("rows", "a INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2)");
    const std::vector<Step> dialogue = {
        {"SELECT a FROM " + t + " ORDER BY a", "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "1\x03\x06\x05"},
        {"OK", "STRING\r\n"},
        {"WAIT", "2\x03\x06\x05"},
        {"OK", "END\r\n"},
        {"OK_END", ""},
    };
    struct Case {
        const char *name;
        std::size_t kill_after;  // steps of the dialogue played before the kill
    } cases[] = {
        {"while the gateway waits for READY", 1},
        {"while it waits for WAIT", 2},
        {"while it waits for OK", 3},
        {"while it waits for OK_END", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineClient client = logged_in();
        const auto kill_at = dialogue.begin() + static_cast<std::ptrdiff_t>(c.kill_after);
        play(client, {dialogue.begin(), kill_at});
        db().kill();
        play(client, {kill_at, dialogue.end()});
        play(client, {{"SELECT 1", "ERROR SELECT\r\n"}, {"HELLO", "WRONG_OPERATOR\r\n"}});
        db().restart();
        play(client, {{login_request(), "CONNECTDB_OK\r\n"}});
        play(client, dialogue);
        play(client, {{"DISCONNECTDB", "DISCONNECTDB_OK\r\n"}});
    }
    expect_a_new_session_works(t);
    EXPECT_EQ(gateway().event_log(), "");
    expect_no_connection_process_left();
}

TEST_P(Faults, DatabaseKilledWhileItRunsTheRequest) {
    const std::string t = fresh_table("busy", "a INT");
    struct Case {
        std::string request;
        std::string running;  // the text the database's process list shows meanwhile
        std::string reply;
    } cases[] = {
        {"SELECT SLEEP(120)", "SLEEP(120)", "ERROR SELECT\r\n"},
        {"INSERT INTO " + t + " SELECT SLEEP(121)", "SLEEP(121)", "EXECUTE_NO\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        LineClient client = logged_in();
        client.send(c.request + "\r\n");
        ASSERT_TRUE(wait_until([&] { return database_runs(c.running); }));
        db().kill();
        EXPECT_EQ(client.read_line(), c.reply);
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        db().restart();
    }
    // The processes of the sessions above may still be closing.
    expect_no_connection_process_left();
    {
        // A login whose database goes away before it answers.
        db().suspend();
        LineClient client(gateway().port());
        client.send(login_request() + "\r\n");
        const pid_t child = only_child();
        ASSERT_TRUE(wait_until([&] { return sockets_of(child) >= 2; }))
            << "the connection process does not connect to the database";
        db().kill();
        EXPECT_EQ(client.read_line(), "CONNECTDB_NO\r\n");
        EXPECT_EQ(client.read_to_close(), "");
        db().restart();
    }
    expect_a_new_session_works(t);
    EXPECT_EQ(gateway().event_log(), "");
    expect_no_connection_process_left();
}

// No time-outs apply: a request that needs a stopped database waits until it runs again, and
// so does a login. Everything else goes on: other sessions, the listener, new connections.
TEST_P(Faults, AStoppedDatabaseHoldsOnlyTheRequestsThatNeedIt) {
    const std::string t = fresh_table("stopped", "a INT");
    LineClient waiting = logged_in();
    LineClient other = logged_in();
    db().suspend();
    ASSERT_TRUE(waiting.send("INSERT INTO " + t + " VALUES (1)\r\n"));
    LineClient late(gateway().port());
    ASSERT_TRUE(late.send(login_request() + "\r\n"));

    play(other, {{"HELLO", "WRONG_OPERATOR\r\n"}, {"DROP DATABASE x", "Cannot drop database\r\n"}});
    {
        LineClient fresh(gateway().port());
        EXPECT_EQ(fresh.request("HELLO"), "WRONG_OPERATOR\r\n");
        EXPECT_EQ(fresh.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    for (LineClient *held : {&waiting, &late}) {
        held->set_timeout(std::chrono::milliseconds(300));
        EXPECT_EQ(held->read_line(), "") << "answered while the database is stopped";
        EXPECT_TRUE(held->timed_out());
        held->set_timeout(testing::kDefaultTimeout);
    }

    db().resume();
    EXPECT_EQ(waiting.read_line(), execute_ok(build(), 1));
    EXPECT_EQ(late.read_line(), "CONNECTDB_OK\r\n");
    EXPECT_EQ(other.request("SELECT COUNT(*) FROM " + t), "BEGIN\r\n");
    EXPECT_EQ(wait_for_events(gateway(), 1), std::vector<std::string>{"Want to drop Database."});
}

// With the database time-outs set, what waits for a stopped database gets the usual failure
// reply once the time-out has passed; the session goes on and logs in again when the database
// is back.
TEST_P(Faults, AStoppedDatabaseGivesTheFailureReplyAfterTheTimeOut) {
    restart_with("backend_connect_timeout = 1\nbackend_read_timeout = 1");
    const std::string t = fresh_table("timeout", "a INT");
    LineClient statement = logged_in();
    LineClient query = logged_in();
    db().suspend();
    // Patience far beyond the time-outs: without them no reply would come at all.
    constexpr std::chrono::milliseconds kPatience{60000};
    statement.set_timeout(kPatience);
    query.set_timeout(kPatience);
    EXPECT_EQ(statement.request("INSERT INTO " + t + " VALUES (1)"), "EXECUTE_NO\r\n");
    EXPECT_EQ(query.request("SELECT 1"), "ERROR SELECT\r\n");
    {
        LineClient late(gateway().port(), kPatience);
        EXPECT_EQ(late.request(login_request()), "CONNECTDB_NO\r\n");
        EXPECT_EQ(late.read_to_close(), "");
        EXPECT_TRUE(late.peer_closed());
    }
    db().resume();
    play(statement, {{"HELLO", "WRONG_OPERATOR\r\n"},
                     {login_request(), "CONNECTDB_OK\r\n"},
                     {"INSERT INTO " + t + " VALUES (2)", execute_ok(build(), 1)},
                     {"DISCONNECTDB", "DISCONNECTDB_OK\r\n"}});
    play(query, {{"SELECT 1", "ERROR SELECT\r\n"}, {"DISCONNECTDB", "DISCONNECTDB_OK\r\n"}});
    // Whether the statement that timed out ran after all is not known to the gateway: the
    // database may still take it from its socket when it runs again.
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t + " WHERE a = 2"),
              std::vector<testing::Row>{{"1"}});
    EXPECT_EQ(gateway().event_log(), "");
    expect_no_connection_process_left();
}

// The client goes away (an orderly close or a reset) at each point of a session. Its process
// ends with one record and status 1 and leaves no zombie; the listener goes on serving. While
// the client goes the listener is held stopped, so that the ended process stays a zombie long
// enough to show its exit status.
TEST_P(Faults, AClientGoneAtEachPointEndsOnlyItsProcess) {
    const std::string t = fresh_table("gone", "a INT");
    enum class Hold { kNothing, kStatement, kLogin };
    struct Case {
        const char *name;
        bool log_in;              // log in first
        std::vector<Step> steps;  // played before the client goes
        std::string partial;      // bytes sent last, with no reply awaited
        Hold hold;                // what the gateway is kept busy with when the client goes
        bool reset;               // a reset instead of an orderly close
        const char *record;
    };
    const std::string select = "SELECT 1";
    const Case cases[] = {
        {"before the first request", false, {}, "", Hold::kNothing, false, "Error of call recv."},
        {"in the middle of a request line",
         false,
         {},
         "CONNE",
         Hold::kNothing,
         true,
         "Error of call recv."},
        {"while the login runs",
         false,
         {},
         login_request() + "\r\n",
         Hold::kLogin,
         false,
         "Error of call recv."},
        {"while the login runs, reset",
         false,
         {},
         login_request() + "\r\n",
         Hold::kLogin,
         true,
         "Error of call send."},
        {"logged in and idle", true, {}, "", Hold::kNothing, true, "Error of call recv."},
        {"while a statement runs",
         true,
         {},
         "INSERT INTO " + t + " SELECT GET_LOCK('faults', 120)\r\n",
         Hold::kStatement,
         false,
         "Error of call recv."},
        {"while a statement runs, reset",
         true,
         {},
         "INSERT INTO " + t + " SELECT GET_LOCK('faults', 120)\r\n",
         Hold::kStatement,
         true,
         "Error of call send."},
        {"before READY, reset",
         true,
         {{select, "BEGIN\r\n"}},
         "",
         Hold::kNothing,
         true,
         "Error of call recv."},
        {"before WAIT, reset",
         true,
         {{select, "BEGIN\r\n"}, {"READY", "STRING\r\n"}},
         "",
         Hold::kNothing,
         true,
         "Error of call recv."},
        {"before OK, reset",
         true,
         {{select, "BEGIN\r\n"}, {"READY", "STRING\r\n"}, {"WAIT", "1\x03\x06\x05"}},
         "",
         Hold::kNothing,
         true,
         "Error of call recv."},
        {"before OK_END, reset",
         true,
         {{select, "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", "1\x03\x06\x05"},
          {"OK", "END\r\n"}},
         "",
         Hold::kNothing,
         true,
         "Error of call recv."},
    };
    if (pooled())
        GTEST_SKIP() << "each connection's end is read from its own process's exit here; a "
                        "process of the pool lives on (its per-connection statuses are checked "
                        "through the metrics)";
    std::size_t records = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            LineClient client = c.log_in ? logged_in() : LineClient(gateway().port());
            const pid_t child = only_child();
            play(client, c.steps);
            if (c.hold == Hold::kStatement)
                db().execute("SELECT GET_LOCK('faults', 0)");
            if (c.hold == Hold::kLogin)
                db().suspend();
            client.send(c.partial);
            if (c.hold == Hold::kStatement) {
                ASSERT_TRUE(wait_until([&] { return database_runs("GET_LOCK('faults', 120)"); }));
            }
            if (c.hold == Hold::kLogin) {
                ASSERT_TRUE(wait_until([&] { return sockets_of(child) >= 2; }));
            }
            ::kill(gateway().pid(), SIGSTOP);
            ASSERT_TRUE(wait_until([&] { return state_of(gateway().pid()).state == 'T'; }));
            if (c.reset)
                client.reset();
            else
                client.close();
            // The gateway goes on with its request and then meets the client's absence.
            if (c.hold == Hold::kStatement)
                db().execute("SELECT RELEASE_LOCK('faults')");
            if (c.hold == Hold::kLogin)
                db().resume();
            ProcessState end;
            EXPECT_TRUE(wait_until([&] {
                end = state_of(child);
                return end.state == 'Z' || end.state == 0;
            })) << "the connection process runs on in state "
                << end.state;
            ::kill(gateway().pid(), SIGCONT);
            if (collects_children(build())) {
                EXPECT_EQ(end.state, 'Z');
                EXPECT_EQ(testing::ExitStatus::from_wait(end.wait_status),
                          testing::ExitStatus::exit_code(1))
                    << testing::ExitStatus::from_wait(end.wait_status).describe();
            }
        }
        const auto messages = wait_for_events(gateway(), ++records);
        ASSERT_EQ(messages.size(), records);
        EXPECT_EQ(messages.back(), c.record);
        expect_no_connection_process_left();
        EXPECT_TRUE(gateway().running());
    }
    expect_a_new_session_works(t);
}

INSTANTIATE_TEST_SUITE_P(Builds, Faults, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
