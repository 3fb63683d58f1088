// Logins under the allow rules of the settings file end to end, in every build: what a refused
// login gets, what the event log records (the client's address and the rule, never the
// password), the records of logins the database refused, and the trace switched off.
#include <optional>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

// The requests are built from separate words here, so that a case can change one of them and keep
// the rest valid.
class AllowRules : public GatewayTest {
  protected:
    // Nothing is checked or quoted: an empty database leaves a trailing space after the password,
    // which is how the case with the missing word is made.
    std::string login(std::string_view host, std::string_view user, std::string_view password,
                      std::string_view database) {
        return "CONNECTDB " + std::string(host) + " " + std::string(user) + " " +
               std::string(password) + " " + std::string(database);
    }
};

// Each refusing case under the strict rules breaks a single rule and satisfies the others, so the
// record shows which rule decided.
TEST_P(AllowRules, ARefusedLoginIsAnsweredNoAndRecordedWithTheRule) {
    // In these patterns * stands for a run of characters and ? for one, so dbferry_te?t admits
    // dbferry_test. The test's own user and database have to match them, or the "allowed" case
    // fails.
    const std::string strict =
        "allow_hosts = [\"localhost\"]\n"
        "allow_users = [\"dbferry_*\"]\n"
        "allow_databases = [\"dbferry_te?t\"]\n";
    const std::string user = db().user(), pw = db().password(), name = db().database();
    const struct {
        const char *name;
        std::optional<std::string> settings;
        std::string request;
        bool ok;
        std::string record;  // empty: none
        bool applies = true;
    } cases[] = {
        {"no settings: the database decides", std::nullopt, login("localhost", user, pw, "mysql"),
         false, ""},
        {"allowed", strict, login("localhost", user, pw, name), true, ""},
        {"host", strict, login("127.0.0.1", user, pw, name), false,
         "Login refused from 127.0.0.1: allow_hosts does not name host 127.0.0.1"},
        {"user", strict, login("localhost", "root", pw, name), false,
         "Login refused from 127.0.0.1: allow_users does not match user root"},
        {"database", strict, login("localhost", user, pw, "mysql"), false,
         "Login refused from 127.0.0.1: allow_databases does not match database mysql"},
        {"a missing database word", strict, login("localhost", user, pw, ""), false,
         "Login refused from 127.0.0.1: allow_databases does not match an empty database"},
        // A range admits an address, never a name.
        {"range: a name", "allow_hosts = [\"127.0.0.0/8\"]", login("localhost", user, pw, name),
         false, "Login refused from 127.0.0.1: allow_hosts does not name host localhost"},
        // Only the builds that leave the port to the client library reach the private server
        // over TCP.
        {"range: an address", "allow_hosts = [\"127.0.0.0/8\"]", login("127.0.0.1", user, pw, name),
         true, "", !build().connect_with_database},
    };
    for (const auto &c : cases) {
        if (!c.applies)
            continue;
        SCOPED_TRACE(c.name);
        // A fresh gateway for each case gives an event log that holds this case's records only;
        // the checks for an empty log and for exactly one record depend on it.
        restart_with(c.settings);
        // The mark is taken before the client connects, so the trace read below starts with this
        // login.
        const std::size_t mark = trace_mark();
        LineClient client(gateway().port());
        if (c.ok) {
            EXPECT_EQ(client.request(c.request), "CONNECTDB_OK\r\n");
            EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        } else {
            EXPECT_EQ(client.request(c.request), "CONNECTDB_NO\r\n");
            EXPECT_EQ(client.read_to_close(), "");
            EXPECT_TRUE(client.peer_closed());
        }
        // The text is the common start of CONNECTDB_OK and CONNECTDB_NO, so the wait ends with
        // either answer.
        const std::string trace = trace_since(mark, "Sending CONNECTDB_");
        if (c.record.empty()) {
            // That no record was written can be judged only when the connection's process has
            // ended; until then one could still come.
            EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
            EXPECT_EQ(gateway().event_log(), "");
        } else {
            EXPECT_EQ(wait_for_events(gateway(), 1), std::vector<std::string>{c.record});
            EXPECT_EQ(trace.find("After mysql_real_connect"), std::string::npos)
                << "a refused login never reaches the database";
        }
    }
}

// Without log_refused_logins the database's refusals leave no record. With it they leave one each,
// and a login stopped by a rule still leaves one, not two.
TEST_P(AllowRules, RefusedLoginsAreRecordedWhenAsked) {
    const std::string user = db().user(), pw = db().password(), name = db().database();
    // The password is an unusual text, so finding it anywhere in the log can only mean that it was
    // written there.
    const std::string wrong = login("localhost", user, "Wrong-pw-5521", name);
    // Only the part the gateway words itself is given here. The database's code and message follow
    // it and are checked apart.
    const std::string refused_by_database =
        "Login refused from 127.0.0.1: the database refused "
        "user " +
        user + " on host localhost for database " + name;
    const struct {
        const char *name;
        std::optional<std::string> settings;
        std::string request;
        std::vector<std::string> records;
    } cases[] = {
        {"no settings", std::nullopt, wrong, {}},
        {"off", "log_refused_logins = false", wrong, {}},
        {"on: a wrong password", "log_refused_logins = true", wrong, {refused_by_database}},
        // The builds that choose the database after connecting fail at that step, the others
        // in the connect: both are recorded.
        {"on: a database the user may not use",
         "log_refused_logins = true",
         login("localhost", user, pw, "mysql"),
         {"Login refused from 127.0.0.1: the database refused user " + user +
          " on host localhost for database mysql"}},
        {"on: a rule refuses, one record",
         "log_refused_logins = true\nallow_users = [\"nobody\"]",
         wrong,
         {"Login refused from 127.0.0.1: allow_users does not match user " + user}},
        {"on: a login that succeeds", "log_refused_logins = true", login_request(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client(gateway().port());
        // The answer to expect comes from the request itself: login_request() is the one request
        // in the table that may succeed.
        const bool ok = c.request == login_request();
        EXPECT_EQ(client.request(c.request), ok ? "CONNECTDB_OK\r\n" : "CONNECTDB_NO\r\n");
        if (ok) {
            EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        }
        EXPECT_EQ(client.read_to_close(), "");
        // The records are read after the process is gone, so both a missing and a surplus record
        // show.
        EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
        // A refusal by the database ends with the database's own reason: "(CODE) MESSAGE".
        const std::vector<std::string> records = event_messages(gateway().event_log());
        // The loop below indexes both lists by the same i, so it may run only when their lengths
        // agree.
        ASSERT_EQ(records.size(), c.records.size()) << gateway().event_log();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string &want = c.records[i];
            // A refusal by a rule is worded by the gateway alone and must match to the letter. One
            // by the database is compared in two parts.
            if (want.find("the database refused") == std::string::npos) {
                EXPECT_EQ(records[i], want);
                continue;
            }
            // The three extra characters are ": (", which open the database's part, as in "for
            // database mysql: (1044) Access denied for user".
            EXPECT_EQ(records[i].substr(0, want.size() + 3), want + ": (") << records[i];
            EXPECT_NE(records[i].find(") Access denied for user"), std::string::npos) << records[i];
        }
        EXPECT_EQ(gateway().event_log().find("Wrong-pw-5521"), std::string::npos);
    }
}

// Switching the trace off must change nothing for the client: the same dialogue runs in all three
// cases and gives the same answers.
TEST_P(AllowRules, TheTraceCanBeSwitchedOff) {
    const struct {
        const char *name;
        std::optional<std::string> settings;
        bool traced;
    } cases[] = {
        {"no settings", std::nullopt, true},
        {"on", "trace = true", true},
        {"off", "trace = false", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        {
            // With the trace off the login is sent and checked here instead of through
            // logged_in().
            LineClient client = c.traced ? logged_in() : LineClient(gateway().port());
            if (!c.traced) {
                EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
            }
            EXPECT_EQ(run_query(client, "SELECT 1").rows,
                      std::vector<std::string>{"1\x03\x06\x05"});
            EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
            EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
        }
        // A process still running could add to the trace after it was looked at, so both checks
        // below wait for its end.
        EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
        if (c.traced) {
            EXPECT_NE(gateway().trace().find("Sending DISCONNECTDB_OK\n"), std::string::npos);
        } else {
            // The trace must be empty as a whole, not just without this session's lines, so
            // nothing from the two traced cases before may be left in it.
            EXPECT_EQ(gateway().trace(), "");
        }
    }
}

// The tests run once for each value of builds_and_pool(). The restarts inside the loops come on
// top, so each new case costs one gateway start per value.
INSTANTIATE_TEST_SUITE_P(Builds, AllowRules, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
