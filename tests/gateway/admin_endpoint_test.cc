// The admin endpoint end to end, in every build: exact counters after known traffic, a session
// killed in the middle of a result, the sessions list and `dbferry status`, a client the
// failed-login blocking holds, /ready and the database, and the JSON event log.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "dbferry/testing/free_port.h"
#include "gateway_fixture.h"

#ifndef DBFERRY_CLI_PROGRAM
#error "DBFERRY_CLI_PROGRAM names the dbferry client"
#endif

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;
using testing::ExitStatus;

// A status of 0 means the reply was too short to hold a status line. It equals neither 200 nor
// 503, so a polling loop that gets such a reply just tries again.
struct HttpReply {
    int status = 0;
    std::string body;
};

// Sends one request on a connection of its own. "Connection: close" makes the server's close mark
// the end of the reply, which is what read_to_close() waits for; without it the read would hang on
// a kept-alive connection. The zero Content-Length lets the same text serve GET and a POST without
// a body.
HttpReply http(int port, std::string_view method, std::string_view path) {
    LineClient client(port);
    client.send(std::string(method) + " " + std::string(path) +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string raw = client.read_to_close();
    HttpReply reply;
    // In "HTTP/1.1 200 OK" the version and its space take positions 0 to 8, so the code is the
    // three characters from position 9. The size check keeps substr and stoi away from an empty or
    // cut-off reply.
    if (raw.size() > 12)
        reply.status = std::stoi(raw.substr(9, 3));
    // The first blank line ends the headers, and later ones belong to the body. A reply without
    // one leaves the body empty.
    if (const std::size_t body = raw.find("\r\n\r\n"); body != std::string::npos)
        reply.body = raw.substr(body + 4);
    return reply;
}

// The value of the sample `series` in a scrape ("(missing)" when it is not there).
std::string sample(const std::string &metrics, const std::string &series) {
    // The line end in front and the space behind make the match a whole series name at the start
    // of a line. "dbferry_ready" is thus found neither in a "# HELP dbferry_ready" line nor as the
    // beginning of a longer name.
    const std::string head = "\n" + series + " ";
    // The added line end lets a series on the very first line match too.
    const std::string text = "\n" + metrics;
    const std::size_t at = text.find(head);
    if (at == std::string::npos)
        return "(missing)";
    // The value runs to the end of its line. On a last line without a line end, find gives npos
    // and substr stops at the end of the text.
    const std::size_t start = at + head.size();
    return text.substr(start, text.find('\n', start) - start);
}

// Each test starts the gateway itself through start_admin(), because the settings differ. The
// reserved port is a member, so it stays the same for the whole test, across every request and the
// status command.
class AdminEndpoint : public GatewayTest {
  protected:
    // Restarts the gateway with the admin endpoint on a port of its own and `more` settings.
    void start_admin(const std::string &more = "", std::map<std::string, std::string> env = {}) {
        // The settings are joined as text: `more` follows the admin_listen line directly and needs
        // its own line ends between settings.
        restart_with("admin_listen = \"127.0.0.1:" + std::to_string(admin_.port()) + "\"\n" + more,
                     std::move(env));
    }
    int admin_port() const { return admin_.port(); }
    // The status is not looked at: if the endpoint answers with an error, the samples come out as
    // "(missing)" and the comparisons fail.
    std::string scrape() const { return http(admin_.port(), "GET", "/metrics").body; }
    // Waits until the listener has no connection process left but `keep`.
    void wait_for_children(std::size_t keep = 0) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after the call still run and may fail as a consequence.
        ASSERT_TRUE(testing::wait_until([&] { return connection_processes().size() == keep; }, 20s))
            << connection_processes().size() << " children";
    }

  private:
    testing::PortReservation admin_;
};

// The traffic is three full sessions, two logins with a wrong password and one client that never
// logs in, each on its own connection. All the expected numbers follow from these counts, so a
// change to the traffic needs a change to the table.
TEST_P(AdminEndpoint, CountersAreExactAfterKnownTraffic) {
    const std::string t = fresh_table("counted", "id INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2)");
    // Two seconds is well below the ten seconds the idle client waits, so the gateway ends that
    // connection before the client gives up.
    start_admin("login_timeout = 2\n");
    // Some builds append the number of affected rows to the answer to a statement, others send the
    // bare word.
    const bool counts = build().affected_count;
    constexpr int kLogins = 3;
    for (int i = 0; i < kLogins; ++i) {
        LineClient client = logged_in();
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(client.request("INSERT INTO " + t + " VALUES (3)"),
                      counts ? "EXECUTE_OK,1\r\n" : "EXECUTE_OK\r\n");
        }
        // The inserts of this loop all store 3, so id < 3 keeps the result at the same two rows in
        // every round, however many rows the table has gained.
        EXPECT_EQ(client.request("SELECT id FROM " + t + " WHERE id < 3 ORDER BY id"), "BEGIN\r\n");
        client.send("READY\r\n");
        // Each row takes a full exchange: the type word, WAIT, the value with its three end bytes,
        // OK. Nothing may be sent out of turn. The values hold no zero byte, so strlen gives their
        // true length of 4.
        for (const char *row : {"1\x03\x06\x05", "2\x03\x06\x05"}) {
            EXPECT_EQ(client.read_exact(8), "STRING\r\n");
            client.send("WAIT\r\n");
            EXPECT_EQ(client.read_exact(std::strlen(row)), row);
            client.send("OK\r\n");
        }
        EXPECT_EQ(client.read_exact(5), "END\r\n");
        client.send("OK_END\r\n");
        // The next three requests feed one counter each: an unknown word is "other" with
        // wrong_operator, the failing SELECT is a failed query, and DISCONNECTDB is "other" with
        // ok.
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
        EXPECT_EQ(client.request("SELECT nothing FROM nowhere"), "ERROR SELECT\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    // Refused logins count as accepted connections and have their duration measured, which is why
    // the login duration count is 3 + 2 = 5.
    for (int i = 0; i < 2; ++i) {
        LineClient refused(gateway().port());
        EXPECT_EQ(refused.request("CONNECTDB localhost " + db().user() + " wrong-password " +
                                  db().database()),
                  "CONNECTDB_NO\r\n");
    }
    {
        LineClient idle(gateway().port());  // never logs in: the login time-out ends it
        idle.set_timeout(10s);
        EXPECT_EQ(idle.read_to_close(), "");
    }
    // The exit counters cover all six connections and the active gauge must be 0, so the scrape
    // has to wait until every connection process is gone.
    wait_for_children();

    const std::string metrics = scrape();
    // For example, 3 sessions with 2 inserts give 6 statements, 3 results of 2 rows give 6 rows,
    // and 3 + 2 + 1 connections give 6 accepted. Sessions and refused logins leave with status 0,
    // five in all; the login time-out accounts for the single status 1.
    const struct {
        std::string series;
        std::string value;
    } expected[] = {
        {"dbferry_build_info{program=\"" + build().name + "\",version=\"1.0.0\"}", "1"},
        {"dbferry_connections_accepted_total", "6"},
        {"dbferry_connections_active", "0"},
        {"dbferry_logins_total{result=\"ok\"}", "3"},
        {"dbferry_logins_total{result=\"refused\"}", "2"},
        {"dbferry_requests_total{kind=\"statement\",result=\"ok\"}", "6"},
        {"dbferry_requests_total{kind=\"query\",result=\"ok\"}", "3"},
        {"dbferry_requests_total{kind=\"query\",result=\"failed\"}", "3"},
        {"dbferry_requests_total{kind=\"other\",result=\"wrong_operator\"}", "3"},
        {"dbferry_requests_total{kind=\"other\",result=\"ok\"}", "3"},
        {"dbferry_rows_sent_total", "6"},
        {"dbferry_timeouts_total{kind=\"login\"}", "1"},
        {"dbferry_request_duration_seconds_count{kind=\"statement\"}", "6"},
        {"dbferry_login_duration_seconds_count", "5"},
        {"dbferry_connection_exits_total{status=\"0\"}", "5"},
        {"dbferry_connection_exits_total{status=\"1\"}", "1"},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.series);
        EXPECT_EQ(sample(metrics, e.series), e.value);
    }
    // Every byte a client sent or received is counted: the rows alone are 6 * 5 bytes.
    EXPECT_GT(std::stoll(sample(metrics, "dbferry_bytes_sent_total")), 30);
    // The exact byte totals depend on the names and the answers of the build, so only lower bounds
    // are checked here.
    EXPECT_GT(std::stoll(sample(metrics, "dbferry_bytes_received_total")), 0);

    // The format check by promtool is an extra: on a machine without it the test passes on the
    // counters alone.
    if (::access("/usr/bin/promtool", X_OK) == 0) {
        const std::string file = gateway().event_log_path() + ".metrics";
        std::ofstream(file) << metrics;
        // promtool reads the metrics from its standard input, hence the shell and its redirection.
        const auto checked =
            testing::run_to_exit({"/bin/sh", "-c", "promtool check metrics < " + file});
        EXPECT_EQ(checked.status, ExitStatus::exit_code(0)) << checked.out << checked.err;
        // Exit code 0 is not enough: any remark printed about the names or the help texts fails
        // the test too.
        EXPECT_EQ(checked.out + checked.err, "");
    }
}

// The client stops halfway through its first row, which holds the session in one known state while
// the list, the status command and the kill look at it.
TEST_P(AdminEndpoint, ASessionInAResultIsListedShownByStatusAndCanBeKilled) {
    const std::string t = fresh_table("listed", "id INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2), (3)");
    start_admin();
    LineClient client = logged_in();
    EXPECT_EQ(client.request("SELECT id FROM " + t + " ORDER BY id"), "BEGIN\r\n");
    client.send("READY\r\n");
    EXPECT_EQ(client.read_exact(8), "STRING\r\n");
    client.send("WAIT\r\n");
    EXPECT_EQ(client.read_exact(4), "1\x03\x06\x05");
    // The client owes its OK now.
    nlohmann::json sessions;
    // The client may have read the row before the session's new state shows in the list, so the
    // list is polled. The last answer stays in `sessions` for the failure message and the checks
    // below.
    ASSERT_TRUE(testing::wait_until([&] {
        sessions = nlohmann::json::parse(http(admin_port(), "GET", "/sessions").body);
        return sessions.size() == 1 && sessions[0]["state"] == "waiting for the client";
    })) << sessions.dump();
    // A reference into `sessions`, used again for the pid at the kill. `sessions` must not be
    // assigned again before then.
    const nlohmann::json &s = sessions[0];
    EXPECT_EQ(s["user"], db().user());
    EXPECT_EQ(s["database"], db().database());
    // A row counts once it is sent, before the client's OK: three rows are in the table and one
    // has gone out.
    EXPECT_EQ(s["rows"], 1);
    EXPECT_EQ(s["client_address"], "127.0.0.1");
    // The build's number is what follows the first seven characters of its name. The list holds it
    // as a JSON number, while the status table below is compared with the text.
    EXPECT_EQ(s["build"], std::stoi(build().name.substr(7)));
    // The whole text is searched rather than one field, so the password may not appear under any
    // key.
    EXPECT_EQ(http(admin_port(), "GET", "/sessions").body.find(db().password()), std::string::npos);

    // The real client program is run against the same endpoint. The pattern ties the pid, address,
    // build, user, database, state and the final row count to one line of its table.
    const auto status = testing::run_to_exit(
        {DBFERRY_CLI_PROGRAM, "status", "--admin", "127.0.0.1:" + std::to_string(admin_port())});
    EXPECT_EQ(status.status, ExitStatus::exit_code(0)) << status.err;
    EXPECT_TRUE(std::regex_search(
        status.out, std::regex(std::to_string(s["pid"].get<int>()) + " +127\\.0\\.0\\.1:[0-9]+ +" +
                               build().name.substr(7) + " +" + db().user() + " +" +
                               db().database() + " +waiting for the client .* 1\n")))
        << status.out;

    // Killed in the middle of its result: the counters stay consistent and the list forgets it.
    ::kill(s["pid"].get<int>(), SIGKILL);
    // SIGKILL cannot be caught, so the session has no chance to send a last answer or to finish
    // its own bookkeeping. The client sees only the close, and the listener has to account for the
    // rest.
    EXPECT_EQ(client.read_to_close(), "");
    wait_for_children();
    ASSERT_TRUE(
        testing::wait_until([&] { return http(admin_port(), "GET", "/sessions").body == "[]\n"; }));
    const std::string metrics = scrape();
    // A process ended by a signal has no exit code and is counted under "signal". The zeros below
    // must be present as samples: a series that is absent would read "(missing)" and fail.
    EXPECT_EQ(sample(metrics, "dbferry_connection_exits_total{status=\"signal\"}"), "1");
    EXPECT_EQ(sample(metrics, "dbferry_connections_active"), "0");
    EXPECT_EQ(sample(metrics, "dbferry_rows_sent_total"), "1");
    EXPECT_EQ(sample(metrics, "dbferry_requests_total{kind=\"query\",result=\"ok\"}"), "0")
        << "the query that was killed never ended";
}

// true when process pid has ended (collected, being collected, or a zombie waiting to be).
bool process_ended(int pid) {
    // A process that has been collected has no entry in /proc, so the open fails, getline reads
    // nothing and the answer is true.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The command name stands in parentheses and may itself hold spaces and parentheses, so the
    // last ") " is the one to trust: in "42 (a) b) Z 1" it is the one before Z.
    const std::size_t state = line.rfind(") ");
    // A line without a state letter counts as a process still running, so the caller's check fails
    // rather than passing by mistake.
    return state != std::string::npos && line.size() > state + 2 &&
           (line[state + 2] == 'Z' || line[state + 2] == 'X');
}

// A kill ends the session whatever it is doing, and answers "ended" only once it has: the
// process is gone when the answer comes, and the client's connection is closed.
TEST_P(AdminEndpoint, AKillEndsTheSessionWhateverItIsDoing) {
    // One gateway serves all the cases, so each must leave no session behind: the next one waits
    // for a list of exactly one.
    start_admin();
    // `bring` may not wait for an answer that does not come: the SLEEP(20) case only sends its
    // request. The state is compared exactly, so it proves the session got where the case wants it
    // before the kill.
    const struct {
        const char *name;
        std::function<void(LineClient &)> bring;  // brings the logged-in session to the state
        const char *state;                        // in the sessions list
    } cases[] = {
        {"waiting for the client's OK in a result",
         [](LineClient &c) {
             EXPECT_EQ(c.request("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3"), "BEGIN\r\n");
             c.send("READY\r\n");
             EXPECT_EQ(c.read_exact(8), "STRING\r\n");
             c.send("WAIT\r\n");
             EXPECT_EQ(c.read_exact(4), "1\x03\x06\x05");
         },
         "waiting for the client"},
        {"owing READY", [](LineClient &c) { EXPECT_EQ(c.request("SELECT 1"), "BEGIN\r\n"); },
         "waiting for the client"},
        {"inside a long database call", [](LineClient &c) { c.send("SELECT SLEEP(20)\r\n"); },
         "running statement"},
        {"idle after its login", [](LineClient &) {}, "reading request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LineClient client = logged_in();
        c.bring(client);
        nlohmann::json sessions;
        ASSERT_TRUE(testing::wait_until([&] {
            sessions = nlohmann::json::parse(http(admin_port(), "GET", "/sessions").body);
            return sessions.size() == 1 && sessions[0]["state"] == c.state;
        })) << sessions.dump();
        const int pid = sessions[0]["pid"].get<int>();
        // The pid from the list is also the session's name in the kill path.
        const HttpReply killed =
            http(admin_port(), "POST", "/sessions/" + std::to_string(pid) + "/kill");
        EXPECT_EQ(killed.status, 200);
        EXPECT_EQ(killed.body, "ended\n");
        EXPECT_TRUE(process_ended(pid)) << "answered before the session had ended";
        // What the client still asks for is never served.
        client.send("OK\r\nOK_END\r\nSELECT 1\r\n");
        // Ten seconds is less than the SLEEP(20), so a connection closed only when the statement
        // had run its course would not pass quickly enough.
        client.set_timeout(10s);
        EXPECT_EQ(client.read_to_close(), "");
        EXPECT_TRUE(client.peer_closed());
        wait_for_children();
        // The process and its entry in the list are waited for separately, since one may disappear
        // before the other.
        ASSERT_TRUE(testing::wait_until(
            [&] { return http(admin_port(), "GET", "/sessions").body == "[]\n"; }));
    }
}

TEST_P(AdminEndpoint, ReadyFollowsTheDatabaseAndTheDrain) {
    // The check's settings name host, user and database but no password, which goes to the gateway
    // through the environment.
    start_admin("ready_check_backend = \"localhost " + db().user() + " " + db().database() +
                    "\"\nready_interval = 2\n",
                {{"DBFERRY_READY_PASSWORD", db().password()}});
    EXPECT_EQ(http(admin_port(), "GET", "/live").status, 200);
    // The gateway may not have completed its first check login yet, so the first answers need not
    // be 200.
    ASSERT_TRUE(testing::wait_until(
        [&] { return http(admin_port(), "GET", "/ready").status == 200; }, 20s));
    EXPECT_EQ(sample(scrape(), "dbferry_ready"), "1");

    // The database stops answering: after ready_interval without a login, 503 with the reason.
    const auto server =
        testing::run_to_exit({"/usr/bin/pgrep", "-f", "--", "datadir=" + db().data_dir()});
    // pgrep looks through full command lines for the data directory of this test's server and
    // exits with 1 when nothing matches. Stopping here keeps stoi from an empty text.
    ASSERT_EQ(server.status, ExitStatus::exit_code(0)) << "the private server's pid";
    // SIGSTOP freezes the server with its sockets still open: a login then hangs instead of being
    // refused, so readiness has to fail by time.
    const pid_t pid = std::stoi(server.out);
    ::kill(pid, SIGSTOP);
    HttpReply ready;
    // The result is kept and asserted only after SIGCONT. An ASSERT in between would leave the
    // test with the database frozen, and whatever uses it next would hang.
    const bool flipped = testing::wait_until(
        [&] {
            ready = http(admin_port(), "GET", "/ready");
            return ready.status == 503;
        },
        30s);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(flipped);
    // The reason in the body tells this 503 from the one of a drain, whose body is "draining".
    EXPECT_NE(ready.body.find("ready_check_backend"), std::string::npos) << ready.body;
    // Readiness must come back by itself once logins work again, without a restart of the gateway.
    EXPECT_TRUE(testing::wait_until(
        [&] { return http(admin_port(), "GET", "/ready").status == 200; }, 30s));

    // A drain: no longer ready, at once. The held session is inside a result dialogue (it owes
    // READY), so the drain waits for it and the listener stays up to answer; an idle session
    // would end at once and the listener with it, before the first look.
    LineClient held = logged_in();
    EXPECT_EQ(held.request("SELECT 1"), "BEGIN\r\n");
    ::kill(gateway().pid(), SIGTERM);
    HttpReply draining;
    // The signal is handled at the gateway's own pace, so the first look may still find it ready.
    EXPECT_TRUE(testing::wait_until([&] {
        draining = http(admin_port(), "GET", "/ready");
        return draining.status == 503;
    }));
    EXPECT_EQ(draining.body, "draining\n");
    // The gauge must agree with /ready during the drain, although the database is answering again.
    EXPECT_EQ(sample(scrape(), "dbferry_ready"), "0");
}

TEST_P(AdminEndpoint, TheJsonEventLogHasOneObjectPerRecord) {
    // Both sleeps last 200 ms, four times the limit of 50 ms, so they are recorded even when the
    // clock is coarse.
    start_admin("log_format = \"json\"\nslow_request_ms = 50\n");
    {
        LineClient client = logged_in();
        EXPECT_EQ(client.request("SELECT SLEEP(0.2)"), "BEGIN\r\n");
        // NO declines the result after BEGIN, so this slow query is recorded with 0 rows although
        // it has one.
        client.send("NO\r\n");
        // A slow query whose two rows are read: its record and the connection's end carry them.
        EXPECT_EQ(run_query(client, "SELECT SLEEP(0.2) UNION ALL SELECT 7").rows.size(), 2u);
        EXPECT_EQ(client.request("DROP DATABASE x"), "Cannot drop database\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    {
        LineClient refused(gateway().port());
        refused.request("CONNECTDB localhost " + db().user() + " wrong " + db().database());
    }
    wait_for_children();
    std::vector<nlohmann::json> records;
    // The first connection leaves six records (accepted, login, two slow requests, the refused
    // drop, the end) and the second three, which makes 9.
    ASSERT_TRUE(testing::wait_until([&] {
        // Every round reads the log from its start, so the records of the round before have to go.
        records.clear();
        std::istringstream lines(gateway().event_log());
        // Each line is parsed alone: a record spread over two lines, or two on one line, makes the
        // parser throw.
        for (std::string line; std::getline(lines, line);)
            records.push_back(nlohmann::json::parse(line));
        return records.size() >= 9;
    })) << gateway().event_log();
    std::vector<std::string> events;
    for (const nlohmann::json &r : records) {
        // The form is a local time with milliseconds and the offset from UTC, such as
        // 2027-03-01T12:00:00.123+01:00.
        EXPECT_TRUE(
            std::regex_match(r["time"].get<std::string>(),
                             std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                        "\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}")))
            << r.dump();
        EXPECT_TRUE(r.contains("level")) << r.dump();
        events.push_back(r["event"]);
    }
    const std::vector<std::string> want = {
        "connection_accepted", "login_succeeded",     "slow_request", "drop_refused",
        "connection_ended",    "connection_accepted", "login_failed", "connection_ended"};
    // Only the presence of each event is checked here, not its place in the log.
    for (const std::string &event : want)
        EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
    // Rows of each slow query by its text, and of each ended connection.
    std::map<std::string, std::uint64_t> slow_rows;
    // A multiset keeps equal counts apart, so the number of ended connections is checked along
    // with their rows.
    std::multiset<std::uint64_t> ended_rows;
    for (const nlohmann::json &r : records) {
        if (r["event"] == "slow_request") {
            const std::string message = r["message"];
            EXPECT_NE(message.find("SELECT SLEEP(0.2)"), std::string::npos);
            EXPECT_EQ(r["client"], "127.0.0.1") << r.dump();
            EXPECT_GE(r["duration_seconds"].get<double>(), 0.2) << r.dump();
            // The key is the query's text without what the message puts before it. The two queries
            // differ in text, so neither record overwrites the other.
            slow_rows[message.substr(message.find("SELECT"))] = r["rows"];
        }
        if (r["event"] == "login_failed") {
            EXPECT_EQ(r["user"], db().user());
        }
        if (r["event"] == "connection_ended")
            ended_rows.insert(r["rows"].get<std::uint64_t>());
    }
    const std::map<std::string, std::uint64_t> want_slow = {
        {"SELECT SLEEP(0.2)", 0}, {"SELECT SLEEP(0.2) UNION ALL SELECT 7", 2}};
    EXPECT_EQ(slow_rows, want_slow);
    // The refused connection sent no rows. The other sent 0 for the declined result and 2 for the
    // one it read.
    EXPECT_EQ(ended_rows, (std::multiset<std::uint64_t>{0, 2}));
    EXPECT_EQ(gateway().event_log().find("wrong"), std::string::npos) << "no password in the log";
}

TEST_P(AdminEndpoint, ABlockedClientIsCountedListedAndShownByStatus) {
    // The block comes after two failures. Its length is not set here, so the gateway's default
    // applies.
    start_admin("max_login_failures = 2\n");
    const std::string wrong =
        "CONNECTDB localhost " + db().user() + " wrong-password " + db().database();
    // Attempts 0 and 1 use a wrong password and fill the limit; attempts 2, 3 and 4 send the right
    // login and still get CONNECTDB_NO, so a blocked client cannot tell the block from a wrong
    // password.
    for (int i = 0; i < 5; ++i) {
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(i < 2 ? wrong : login_request()), "CONNECTDB_NO\r\n");
        EXPECT_EQ(client.read_to_close(), "");
    }
    wait_for_children();
    const std::string metrics = scrape();
    EXPECT_EQ(sample(metrics, "dbferry_connections_refused_total{reason=\"blocked\"}"), "3");
    EXPECT_EQ(sample(metrics, "dbferry_clients_blocked"), "1");
    // The three blocked attempts count as refused logins as well: 2 + 3 = 5.
    EXPECT_EQ(sample(metrics, "dbferry_logins_total{result=\"refused\"}"), "5");
    const nlohmann::json blocked =
        nlohmann::json::parse(http(admin_port(), "GET", "/blocked").body);
    ASSERT_EQ(blocked.size(), 1u) << blocked.dump();
    EXPECT_EQ(blocked[0]["client"], "127.0.0.1");
    // Attempts made during the block do not add to the failures: the count stays at 2 after five
    // attempts.
    EXPECT_EQ(blocked[0]["failures"], 2);
    // The block has only just begun, so most of it must be left. The bound leaves room for a slow
    // run.
    EXPECT_GT(blocked[0]["seconds_left"].get<double>(), 200);

    const auto status = testing::run_to_exit(
        {DBFERRY_CLI_PROGRAM, "status", "--admin", "127.0.0.1:" + std::to_string(admin_port())});
    EXPECT_EQ(status.status, ExitStatus::exit_code(0)) << status.err;
    // Every connection is closed by now, so the sessions part is the single line "no open
    // sessions" and the blocked client follows in a table of its own.
    EXPECT_TRUE(std::regex_search(
        status.out, std::regex("no open sessions\n\nBLOCKED CLIENT +FAILURES +SECONDS LEFT\n"
                               "127\\.0\\.0\\.1 +2 +[0-9]+\\.[0-9]\n$")))
        << status.out;
}

// The text record of a slow request shows the request's bytes escaped, as the trace does: a
// line end in a request cannot forge records.
TEST_P(AdminEndpoint, ASlowRequestIsOneTextRecordWhateverItHolds) {
    // The admin endpoint is not needed here, and without log_format = "json" the records are plain
    // text lines.
    restart_with("slow_request_ms = 50\n");
    const std::string forged = "01/03/2027  12:00:00  Forged record";
    {
        LineClient client = logged_in();
        // The literal holds a bare line feed, a bare carriage return, a backslash and the byte 1.
        // None of them ends the request, and the BEGIN shows that the database got it whole.
        const QueryOutcome slow =
            run_query(client, "SELECT SLEEP(0.1), 'a\n" + forged + "\r\\\x01' AS y");
        EXPECT_EQ(slow.reply, "BEGIN\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
    ASSERT_TRUE(gateway().wait_for_event_log("Slow request")) << gateway().event_log();
    std::istringstream lines(gateway().event_log());
    std::vector<std::string> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(line);
    // A line feed written as it came would split the record in two, with the second line starting
    // like a record of its own.
    ASSERT_EQ(records.size(), 1u) << gateway().event_log();
    EXPECT_NE(records[0].find("Slow request ("), std::string::npos);
    // Each special byte becomes visible text: the line feed is \n, the carriage return \r, the
    // backslash is doubled and the byte 1 is \x01. The doubling keeps a backslash in the request
    // apart from one that starts an escape.
    EXPECT_NE(records[0].find(" ms) from 127.0.0.1: SELECT SLEEP(0.1), 'a\\n" + forged +
                              "\\r\\\\\\x01' AS y"),
              std::string::npos)
        << records[0];
}

// Every test above runs once for each value of builds_and_pool(), so whatever differs between
// builds has to be asked of build(), as the answer to INSERT is.
INSTANTIATE_TEST_SUITE_P(AllBuilds, AdminEndpoint, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
