// The client library's reply details against the real gateway builds and a private MariaDB:
// asked for with the first login and used when offered, in the stock and the batched dialogue
// (the database's error on every failure, the insert id and warnings of every statement), and
// the silent fall back where the gateway offers none or the client does not ask.
#include <dbferry/client.hpp>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gateway_env.h"

namespace dbferry::client_test {
namespace {

using client::Connection;
using client::Errc;

// Pairs gateway settings with client options and checks which error and reply fields the client
// then fills. Each test restarts the gateway with a settings text before it connects, so that the
// login already meets those settings. The first test runs good and failing statements on one
// connection, the second breaks a query after rows have arrived, and the third has the login
// itself refused.
constexpr const char *kDetails = "reply_details = true\n";
constexpr const char *kBoth = "reply_details = true\nresult_batches = true\n";

class DetailsConnection : public ClientGatewayTest {
  protected:
    // Builds the server's message for a missing table, which names the table with its database in
    // front. The view is copied into a string because operator+ does not join the two types.
    std::string no_table(std::string_view name) const {
        return "Table '" + db().database() + "." + std::string(name) + "' doesn't exist";
    }
};

TEST_P(DetailsConnection, FailuresAndStatementsCarryTheirDetailsWhereOffered) {
    const std::string t = fresh_table("details", "id INT AUTO_INCREMENT PRIMARY KEY, v INT");
    const struct {
        const char *name;
        std::optional<std::string> settings;
        bool ask;
        bool batches;
        // True only where the settings offer details and `ask` is set; `batches` has no influence
        // on it.
        bool details;  // the connection has them
    } cases[] = {
        {"stock, offered and asked for", kDetails, true, true, true},
        {"batched, offered and asked for", kBoth, true, true, true},
        {"details alone asked for", kBoth, true, false, true},
        {"offered, the client refuses", kBoth, false, true, false},
        {"no settings", std::nullopt, true, true, false},
        {"batches only", "result_batches = true\n", true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        // Each case needs an empty table whose next id is 1, or the insert id check below fails
        // from the second case on. The rows go first because the counter cannot be set below an id
        // still in the table.
        db().execute("DELETE FROM " + t + "; ALTER TABLE " + t + " AUTO_INCREMENT = 1");
        client::Options options;
        options.details = c.ask;
        options.batches = c.batches;
        Connection conn = logged_in_with(options);

        // The two rows get ids 1 and 2; the insert id reported is the first of them, so 1 goes
        // with 2 affected rows.
        auto inserted = conn.execute("INSERT INTO " + t + " (v) VALUES (1), (2)");
        ASSERT_TRUE(inserted) << inserted.error().message;
        if (c.details) {
            EXPECT_EQ(inserted->affected_rows, 2);
            EXPECT_EQ(inserted->insert_id, 1u);
            EXPECT_EQ(inserted->warnings, 0u);
        } else {
            EXPECT_EQ(inserted->insert_id, std::nullopt);
            EXPECT_EQ(inserted->warnings, std::nullopt);
        }
        // Id 1 is taken, so IGNORE turns the duplicate key into one warning and adds no row. The
        // table still holds two rows for the count at the end.
        auto ignored = conn.execute("INSERT IGNORE INTO " + t + " (id, v) VALUES (1, 3)");
        ASSERT_TRUE(ignored) << ignored.error().message;
        if (c.details) {
            EXPECT_EQ(ignored->affected_rows, 0);
            EXPECT_EQ(ignored->warnings, 1u);
        }

        auto refused = conn.execute("INSERT INTO nosuch VALUES (1)");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, Errc::statement_refused);
        const client::Status failed =
            conn.query("SELECT * FROM nosuch", [](auto &) { return true; });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, Errc::query_failed);
        auto drop = conn.execute("DROP DATABASE victim");
        ASSERT_FALSE(drop);
        EXPECT_EQ(drop.error().code, Errc::drop_refused);
        auto unknown = conn.execute("HELLO");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().code, Errc::unknown_operator);
        // Checked outside the branch below because this failure has no database error number, with
        // details or without.
        EXPECT_EQ(unknown.error().db_code, 0u);
        if (c.details) {
            EXPECT_EQ(refused.error().db_code, 1146u);
            EXPECT_EQ(refused.error().sqlstate, "42S02");
            EXPECT_EQ(refused.error().message, no_table("nosuch"));
            EXPECT_EQ(failed.error().db_code, 1146u);
            EXPECT_EQ(failed.error().sqlstate, "42S02");
            EXPECT_EQ(failed.error().message, no_table("nosuch"));
            // This refusal has an SQLSTATE but no database error number, unlike the missing
            // table's 1146.
            EXPECT_EQ(drop.error().db_code, 0u);
            EXPECT_EQ(drop.error().sqlstate, "42000");
        } else {
            for (const client::Error &e : {refused.error(), failed.error(), drop.error()}) {
                EXPECT_EQ(e.db_code, 0u);
                EXPECT_EQ(e.sqlstate, "");
            }
        }
        // Batching must follow its own setting and option, whatever happens to the details. The
        // test for settings comes before find, since one case has none.
        EXPECT_EQ(conn.batched(), c.batches && c.settings &&
                                      c.settings->find("result_batches") != std::string::npos);
        // The session is in step after every failure.
        int rows = 0;
        // The comma expression counts the row and then returns true to ask for the next one.
        EXPECT_TRUE(conn.query("SELECT v FROM " + t, [&](auto &) { return ++rows, true; }));
        EXPECT_EQ(rows, 2);
        EXPECT_TRUE(conn.logout());
    }
}

TEST_P(DetailsConnection, AFailureInsideAResultCarriesItsDetails) {
    // Rows 1 to 2000 carry 100 characters each, about 200 kB, and row 2001 sleeps for 5 seconds.
    // With a statement limit of 1 second the query fails there, after earlier rows were sent.
    const std::string query =
        "SELECT seq, IF(seq <= 2000, REPEAT('x', 100), SLEEP(5)) FROM seq_1_to_3000";
    for (const bool batches : {false, true}) {
        SCOPED_TRACE(batches ? "batched" : "stock");
        restart_with(std::string(kBoth) + "result_buffering = \"stream\"\nstatement_timeout = 1\n");
        // `details` keeps its default here, and the error checks below rely on that default asking
        // for them.
        client::Options options;
        options.batches = batches;
        Connection conn = logged_in_with(options);
        int rows = 0;
        const client::Status s = conn.query(query, [&](auto &) { return ++rows, true; });
        ASSERT_FALSE(s);
        // Only some rows are required, because how many arrive before the failure is not fixed.
        EXPECT_GT(rows, 0);
        EXPECT_EQ(s.error().code, Errc::query_failed);
        EXPECT_EQ(s.error().db_code, 1969u);
        EXPECT_EQ(s.error().sqlstate, "70100");
        EXPECT_EQ(s.error().message,
                  "Query execution was interrupted (max_statement_time exceeded)");
        int after = 0;
        EXPECT_TRUE(conn.query("SELECT 1", [&](auto &) { return ++after, true; }));
        EXPECT_EQ(after, 1);
    }
}

TEST_P(DetailsConnection, ARefusedLoginSaysWhy) {
    restart_with(kDetails);
    for (const bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "asked" : "not asked");
        client::Options options;
        options.details = ask;
        // connect_with takes the options as they are, so the limit that logged_in_with would fill
        // in is set by hand.
        options.timeout = std::chrono::seconds(20);
        Connection c = connect_with(options);
        client::Login login = test_login();
        login.password = "Wrong-pw-3391";
        const client::Status s = c.login(login);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, Errc::login_refused);
        EXPECT_EQ(s.error().db_code, ask ? 1045u : 0u);
        EXPECT_EQ(s.error().sqlstate, ask ? "28000" : "");
        // The message must not repeat the password, whether or not details were asked for.
        EXPECT_EQ(s.error().message.find(login.password), std::string::npos);
        EXPECT_FALSE(c.is_open());
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DetailsConnection, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::client_test
