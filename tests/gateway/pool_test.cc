// The pool of connection processes against the real programs and database: a reused process
// serves each connection as a fresh one would (nothing of the session before it shows, no
// password stays in its memory), a process that dies is replaced, max_connections bounds the
// pool, a drain ends idle processes at once, and a reload retires processes with old settings.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::wait_until;

class Pool : public GatewayTest {
  protected:
    std::vector<pid_t> child_pids() const {
        std::vector<pid_t> pids;
        for (const auto &child : gateway().children())
            pids.push_back(child.pid);
        std::sort(pids.begin(), pids.end());
        return pids;
    }
    void signal_listener(int number) { ASSERT_EQ(::kill(gateway().pid(), number), 0); }
};

// Session A leaves all it can behind; session B, served next by the same process, sees none of
// it, and A's password is nowhere in that process's memory.
TEST_P(Pool, AReusedProcessShowsNothingOfTheSessionBefore) {
    restart_with("connection_reuse = 10\n");
    const std::string password =
        "Pw-of-A-" + std::to_string(getpid()) + "-abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string tail = password.substr(8);
    const std::string user = "pool_a_" + build().name;
    db().execute("CREATE USER IF NOT EXISTS '" + user + "'@'localhost' IDENTIFIED BY '" + password +
                 "'; GRANT ALL ON " + db().database() + ".* TO '" + user + "'@'localhost'");
    const std::string table = fresh_table("pool", "a INT");
    db().execute("INSERT INTO " + table + " VALUES (1), (2), (3)");

    const struct {
        const char *name;
        bool disconnects;  // A ends with DISCONNECTDB, else it closes in the middle of a result
    } cases[] = {{"A disconnects", true}, {"A leaves in the middle of a result", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t process_a = 0;
        {
            LineClient a(gateway().port());
            ASSERT_EQ(
                a.request("CONNECTDB localhost " + user + " " + password + " " + db().database()),
                "CONNECTDB_OK\r\n");
            EXPECT_EQ(run_query(a, "SELECT @left := 'from A'").rows,
                      std::vector<std::string>{"from A\x03\x06\x05"});
            EXPECT_EQ(a.request("CREATE TEMPORARY TABLE tmp_a (x INT)"), execute_ok(build(), 0));
            if (build().session_statements) {
                EXPECT_EQ(a.request("SET SESSION wait_timeout = 77"), execute_ok(build(), 0));
                EXPECT_EQ(a.request("BEGIN"), execute_ok(build(), 0));
                EXPECT_EQ(a.request("DELETE FROM " + table), execute_ok(build(), 3));
            }
            ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
            process_a = serving();
            if (c.disconnects) {
                EXPECT_EQ(a.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
            } else {
                EXPECT_EQ(a.request("SELECT 1 UNION SELECT 2 UNION SELECT 3"), "BEGIN\r\n");
                EXPECT_EQ(a.request("READY"), "STRING\r\n");
                a.send("WAIT\r\n");
                EXPECT_EQ(a.read_exact(4), "1\x03\x06\x05");
            }
        }
        ASSERT_TRUE(wait_until([&] { return busy().empty(); }));

        LineClient b = logged_in();
        ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
        EXPECT_EQ(serving(), process_a) << "served by the same process";
        EXPECT_EQ(run_query(b, "SELECT @left IS NULL").rows,
                  std::vector<std::string>{"1\x03\x06\x05"});
        EXPECT_EQ(b.request("SELECT x FROM tmp_a"), "ERROR SELECT\r\n");
        EXPECT_EQ(run_query(b, "SELECT @@session.wait_timeout = @@global.wait_timeout").rows,
                  std::vector<std::string>{"1\x03\x06\x05"});
        EXPECT_EQ(run_query(b, "SELECT COUNT(*) FROM " + table).rows,
                  std::vector<std::string>{"3\x03\x06\x05"})
            << "A's open transaction was rolled back";
        // The result A left half read is gone: B's query starts afresh.
        const QueryOutcome fresh = run_query(b, "SELECT 7");
        EXPECT_EQ(fresh.reply, "BEGIN\r\n");
        EXPECT_EQ(fresh.rows, std::vector<std::string>{"7\x03\x06\x05"});
        EXPECT_EQ(fresh.last, "END\r\n");

        EXPECT_EQ(places_in_memory(process_a, password), "");
        EXPECT_EQ(places_in_memory(process_a, tail), "");
        // The search is no blind one: B's user, from B's login, is there.
        EXPECT_NE(places_in_memory(process_a, db().user()), "");
        EXPECT_EQ(b.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    EXPECT_NE(gateway().event_log().find("Error of call recv."), std::string::npos)
        << "A closing in the middle of a result is recorded as ever";
}

// A process of the pool that dies is recorded and replaced; the pool serves on, and the
// listener is left with no descriptor more than before (a pool process is watched by its
// control socket alone: no pidfd but the fork server's while they live).
TEST_P(Pool, AProcessThatDiesIsRecordedAndReplaced) {
    restart_with("prefork = 2\nconnection_reuse = 5\n");
    ASSERT_TRUE(wait_until([&] { return gateway().children().size() == 2; }));
    const std::size_t descriptors_at_start = open_descriptors(gateway().pid());
    const std::vector<pid_t> before = child_pids();
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    EXPECT_TRUE(gateway().wait_for_event_log("Pool process " + std::to_string(before.front()) +
                                             " ended by signal 9 while idle: replaced"));
    ASSERT_TRUE(wait_until([&] {
        const std::vector<pid_t> now = child_pids();
        return now.size() == 2 && now != before;
    }));

    // One killed while it serves: its connection ends, the kill is recorded, a new one waits.
    LineClient client = logged_in();
    ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
    const pid_t victim = serving();
    EXPECT_LE(open_pidfds(gateway().pid()), 1u);
    ASSERT_EQ(::kill(victim, SIGKILL), 0);
    EXPECT_EQ(client.read_to_close(), "");
    EXPECT_TRUE(gateway().wait_for_event_log("Pool process " + std::to_string(victim) +
                                             " ended by signal 9 while serving a connection"));
    EXPECT_TRUE(wait_until([&] { return gateway().children().size() == 2; }));
    std::size_t descriptors = 0;
    EXPECT_TRUE(wait_until([&] {
        descriptors = open_descriptors(gateway().pid());
        return descriptors <= descriptors_at_start;
    })) << descriptors
        << " descriptors, " << descriptors_at_start << " at the start";
    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

// max_connections bounds the busy and idle processes together, and still refuses the
// connection over it.
TEST_P(Pool, MaxConnectionsBoundsThePool) {
    restart_with("prefork = 4\nconnection_reuse = 100\nmax_connections = 2\n");
    ASSERT_TRUE(wait_until([&] { return gateway().children().size() == 2; }));
    LineClient first = logged_in();
    LineClient second = logged_in();
    expect_closed_at_once(LineClient(gateway().port()));
    EXPECT_TRUE(gateway().wait_for_event_log("Too many connections from 127.0.0.1"));
    EXPECT_EQ(gateway().children().size(), 2u);
    EXPECT_EQ(first.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    ASSERT_TRUE(wait_until([&] { return busy().size() == 1; }));
    LineClient third = logged_in();
    EXPECT_EQ(third.request("SELECT 1"), "BEGIN\r\n");
    EXPECT_EQ(gateway().children().size(), 2u);
}

// The processes a crowd of clients left idle beyond the prefork ones end after a while; the
// prefork ones stay.
TEST_P(Pool, IdleProcessesBeyondThePreforkOnesEnd) {
    restart_with("prefork = 1\nconnection_reuse = 100\n");
    {
        std::vector<LineClient> crowd;
        for (int i = 0; i < 3; ++i)
            crowd.push_back(logged_in());
        ASSERT_TRUE(wait_until([&] { return busy().size() == 3; }));
    }
    EXPECT_TRUE(
        wait_until([&] { return gateway().children().size() == 1; }, std::chrono::seconds(30)))
        << gateway().children().size() << " processes";
    EXPECT_TRUE(busy().empty());
    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

// SIGTERM ends idle processes at once and counts only the busy ones as connections to drain.
TEST_P(Pool, ADrainEndsIdleProcessesAtOnce) {
    restart_with("prefork = 3\nconnection_reuse = 100\ndrain_timeout = 600\n");
    ASSERT_TRUE(wait_until([&] { return gateway().children().size() == 3; }));
    LineClient busy_client = logged_in();
    EXPECT_EQ(busy_client.request("SELECT 1 UNION SELECT 2"), "BEGIN\r\n");
    signal_listener(SIGTERM);
    EXPECT_TRUE(wait_until([&] { return gateway().children().size() == 1; }))
        << "the idle ones end at once";
    EXPECT_EQ(busy_client.request("READY"), "STRING\r\n");
    busy_client.send("WAIT\r\n");
    EXPECT_EQ(busy_client.read_exact(4), "1\x03\x06\x05");
    EXPECT_EQ(busy_client.request("OK"), "STRING\r\n");
    busy_client.send("WAIT\r\n");
    EXPECT_EQ(busy_client.read_exact(4), "2\x03\x06\x05");
    EXPECT_EQ(busy_client.request("OK"), "END\r\n");
    busy_client.send("OK_END\r\n");
    EXPECT_EQ(busy_client.read_to_close(), "") << "ended before the next request";
    EXPECT_EQ(gateway().wait_exit(), testing::ExitStatus::exit_code(0));
    EXPECT_EQ(event_messages(gateway().event_log()),
              (std::vector<std::string>{"Signal SIGTERM: draining 1 connection process",
                                        "Drained: the listener ends"}));
}

// After SIGHUP no connection is served under the settings before it: idle processes are
// forked anew, and a busy one ends after its connection instead of taking the next.
TEST_P(Pool, AReloadRetiresProcessesWithTheOldSettings) {
    restart_with("prefork = 1\nconnection_reuse = 100\n");
    ASSERT_TRUE(wait_until([&] { return gateway().children().size() == 1; }));
    LineClient before = logged_in();
    ASSERT_TRUE(wait_until([&] { return serving() != 0 && gateway().children().size() == 2; }));
    const pid_t old_busy = serving();
    const std::vector<pid_t> old_all = child_pids();

    std::ofstream(gateway().settings_path(), std::ios::trunc)
        << "prefork = 1\nconnection_reuse = 100\nmax_result_rows = 1\n";
    signal_listener(SIGHUP);
    EXPECT_TRUE(gateway().wait_for_event_log("Settings reloaded from"));
    EXPECT_EQ(run_query(before, "SELECT 1 UNION SELECT 2").rows.size(), 2u)
        << "a running connection keeps its settings";
    EXPECT_EQ(before.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    EXPECT_TRUE(wait_until([&] {
        const std::vector<pid_t> now = child_pids();
        return now.size() == 1 && !std::binary_search(old_all.begin(), old_all.end(), now[0]);
    })) << "every process with the old settings ended";

    LineClient after = logged_in();
    ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
    EXPECT_NE(serving(), old_busy);
    EXPECT_EQ(run_query(after, "SELECT 1 UNION SELECT 2").rows.size(), 1u)
        << "a new connection has the new settings";
}

INSTANTIATE_TEST_SUITE_P(Builds, Pool, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
