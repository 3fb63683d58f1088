// Reply details and the extra first words end to end, in every build, stock and batched: only
// a client that asks with reply_details on gets details; every failure reply is followed by the
// database's error (or the gateway's own generic one), framed so that any bytes of the message
// are safe; every EXECUTE_OK by the statement's counts; the extra words run as queries and
// statements (a CALL's results drained), are refused without the settings, and the drop
// refusal covers them; bad word lists stop a start.
#include <signal.h>

#include <fstream>
#include <optional>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/temp_dir.h"
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using testing::ExitStatus;
using testing::run_to_exit;

constexpr const char *kDetails = "reply_details = true\n";
constexpr const char *kBatches = "result_batches = true\n";
constexpr const char *kExtraWords =
    "extra_query_words = [\"WITH\", \"DESCRIBE\", \"DESC\", \"EXPLAIN\", \"VALUES\", \"TABLE\"]\n"
    "extra_statement_words = [\"REPLACE\", \"CALL\", \"USE\", \"DO\"]\n";

std::string framed(std::string_view text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
    return out.append(text);
}

// The details a failure reply carries, as the gateway sends them.
std::string error_details(unsigned code, std::string_view sqlstate, std::string_view message) {
    return "ERROR_DETAILS " + std::to_string(code) + " " + std::string(sqlstate) + "\r\n" +
           framed(message);
}

// Reads one framed text: its 4-byte length, then the text.
std::string read_framed(LineClient &client) {
    const std::string length = client.read_exact(4);
    if (length.size() != 4)
        return {};
    std::uint32_t n = 0;
    for (const char c : length)
        n = n << 8 | static_cast<unsigned char>(c);
    return n == 0xffffffff ? std::string() : client.read_exact(n);
}

struct Details {
    std::string line;  // "ERROR_DETAILS 1146 42S02\r\n"
    std::string message;
};

// Reads the details that follow a failure reply: their line and the framed message.
Details read_details(LineClient &client) {
    Details out;
    out.line = client.read_line();
    out.message = read_framed(client);
    return out;
}

// The message the database gives its own administrator for sql, which must fail.
std::string database_message(const std::string &sql) {
    try {
        db().execute(sql);
    } catch (const std::runtime_error &e) {
        const std::string prefix = "SQL failed: " + sql + ": ";
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with(prefix)) << what;
        return what.substr(std::min(prefix.size(), what.size()));
    }
    ADD_FAILURE() << sql << " ran";
    return {};
}

class ReplyDetails : public GatewayTest {
  protected:
    void restart_with(std::string settings) {
        GatewayOptions options;
        options.settings = std::move(settings);
        restart(std::move(options));
    }
    // A logged-in client that asked for `features` ("DETAILS", "DETAILS BATCHES") and was
    // answered `reply`.
    LineClient asking(std::string_view features, std::string_view reply) {
        LineClient client(gateway().port());
        EXPECT_EQ(client.request("DBFERRY-FEATURES " + std::string(features)),
                  std::string(reply) + "\r\n");
        EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        return client;
    }
    // The session answers the next request as a fresh one would: nothing else was sent.
    static void expect_nothing_more(LineClient &client) {
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    }
    std::string no_table_message(std::string_view table) const {
        return "Table '" + db().database() + "." + std::string(table) + "' doesn't exist";
    }
    // The first line of a query's reply: BEGIN for the stock dialogue (then stopped at once by
    // an answer other than READY), COLUMNS for the batched one (stopped by STOP).
    static std::string query_reply(LineClient &client, std::string_view query, bool batched) {
        std::string reply = client.request(query);
        if (reply == "BEGIN\r\n") {
            client.send("STOP\r\n");
        } else if (reply.starts_with("COLUMNS ")) {
            const int fields = std::stoi(reply.substr(8));
            for (int i = 0; i < 2 * fields; ++i)
                read_framed(client);  // each column entry: its name and its type
            EXPECT_TRUE(batched);
            client.read_line();
            client.send("STOP\r\n");
        }
        return reply;
    }
};

TEST_P(ReplyDetails, OnlyAClientThatAsksWithTheSettingOnGetsDetails) {
    const struct {
        const char *name;
        std::string settings;
        const char *request;
        const char *reply;
        bool details;
    } cases[] = {
        {"no settings", "", "DBFERRY-FEATURES DETAILS", "WRONG_OPERATOR\r\n", false},
        {"setting off", "reply_details = false\n", "DBFERRY-FEATURES DETAILS", "WRONG_OPERATOR\r\n",
         false},
        {"batches only", kBatches, "DBFERRY-FEATURES DETAILS BATCHES",
         "FEATURES_ON BATCHES:1000\r\n", false},
        {"details only", kDetails, "DBFERRY-FEATURES DETAILS", "FEATURES_ON DETAILS\r\n", true},
        {"details only, batches asked too", kDetails, "dbferry-features  batches details",
         "FEATURES_ON DETAILS\r\n", true},
        {"both, in either order", std::string(kDetails) + kBatches,
         "DBFERRY-FEATURES details BATCHES", "FEATURES_ON BATCHES:1000 DETAILS\r\n", true},
        {"both, none asked", std::string(kDetails) + kBatches, "DBFERRY-FEATURES",
         "FEATURES_ON\r\n", false},
    };
    const std::string t = fresh_table("ask", "id INT AUTO_INCREMENT PRIMARY KEY");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(c.request), c.reply);
        EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        EXPECT_EQ(client.request("INSERT INTO nosuch VALUES (1)"), "EXECUTE_NO\r\n");
        if (c.details) {
            const Details d = read_details(client);
            EXPECT_EQ(d.line, "ERROR_DETAILS 1146 42S02\r\n");
            EXPECT_EQ(d.message, no_table_message("nosuch"));
        }
        EXPECT_EQ(client.request("INSERT INTO " + t + " VALUES ()"), execute_ok(build(), 1));
        if (c.details) {
            EXPECT_EQ(client.read_line(), "OK_DETAILS 1 1 0\r\n");
        }
        expect_nothing_more(client);
        db().execute("DELETE FROM " + t + "; ALTER TABLE " + t + " AUTO_INCREMENT = 1");
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(ReplyDetails, EveryFailureReplyCarriesItsError) {
    restart_with(std::string(kDetails) + kBatches);
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "stock");
        const char *features = batched ? "DETAILS BATCHES" : "DETAILS";
        const char *answered = batched ? "FEATURES_ON BATCHES:1000 DETAILS" : "FEATURES_ON DETAILS";
        {
            // Before a login nothing reaches the database: the gateway's own failure.
            LineClient client(gateway().port());
            EXPECT_EQ(client.request(std::string("DBFERRY-FEATURES ") + features),
                      std::string(answered) + "\r\n");
            const std::string none = error_details(0, "HY000", "No database is logged in");
            EXPECT_EQ(client.request("SELECT 1"), "ERROR SELECT\r\n");
            EXPECT_EQ(client.read_exact(none.size()), none);
            EXPECT_EQ(client.request("INSERT INTO x VALUES (1)"), "EXECUTE_NO\r\n");
            EXPECT_EQ(client.read_exact(none.size()), none);
        }
        LineClient client = asking(features, answered);
        const struct {
            const char *request;
            const char *reply;
            std::string details;
        } cases[] = {
            {"SELECT * FROM nosuch", "ERROR SELECT\r\n",
             error_details(1146, "42S02", no_table_message("nosuch"))},
            {"SHOW COLUMNS FROM nosuch", "ERROR SELECT\r\n",
             error_details(1146, "42S02", no_table_message("nosuch"))},
            {"SELECT nope FROM DUAL", "ERROR SELECT\r\n",
             error_details(1054, "42S22", "Unknown column 'nope' in 'SELECT'")},
            {"INSERT INTO nosuch VALUES (1)", "EXECUTE_NO\r\n",
             error_details(1146, "42S02", no_table_message("nosuch"))},
            {"CREATE TABLE", "EXECUTE_NO\r\n",
             error_details(1064, "42000",
                           "You have an error in your SQL syntax; check the manual that "
                           "corresponds to your MariaDB server version for the right syntax to "
                           "use near '' at line 1")},
            {"DROP DATABASE victim", "Cannot drop database\r\n",
             error_details(0, "42000", "Dropping a database is refused by the gateway")},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.request);
            EXPECT_EQ(client.request(c.request), c.reply);
            EXPECT_EQ(client.read_exact(c.details.size()), c.details);
        }
        EXPECT_EQ(query_reply(client, "SELECT 1", batched),
                  batched ? "COLUMNS 1\r\n" : "BEGIN\r\n");
        expect_nothing_more(client);
    }
}

TEST_P(ReplyDetails, RefusedLoginsSayWhyAndNameNoSecret) {
    const std::string wrong = "Wrong-pw-7731";
    const std::string generic = error_details(0, "HY000", "Login refused by the gateway");
    const struct {
        const char *name;
        std::string settings;
        std::string login;
        std::string details;  // empty: checked by its code alone
        const char *code_line = nullptr;
    } cases[] = {
        {"wrong password", "", "CONNECTDB localhost " + db().user() + " " + wrong + " x",
         error_details(
             1045, "28000",
             "Access denied for user '" + db().user() + "'@'localhost' (using password: YES)")},
        {"a database of no grant", "",
         "CONNECTDB localhost " + db().user() + " " + db().password() + " no_such_db",
         error_details(
             1044, "42000",
             "Access denied for user '" + db().user() + "'@'localhost' to database 'no_such_db'")},
        {"no password word", "", "CONNECTDB localhost " + db().user(), generic},
        {"an allow rule", "allow_users = [\"nobody\"]\n", login_request(), generic},
        // The client library's own failure: its number, and no word of the gateway's network.
        {"a host that cannot be reached", "", "CONNECTDB 127.0.0.2 " + db().user() + " x y", "",
         "ERROR_DETAILS 200"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(std::string(kDetails) + c.settings);
        LineClient client(gateway().port());
        EXPECT_EQ(client.request("DBFERRY-FEATURES DETAILS"), "FEATURES_ON DETAILS\r\n");
        EXPECT_EQ(client.request(c.login), "CONNECTDB_NO\r\n");
        const std::string rest = client.read_to_close();
        EXPECT_TRUE(client.peer_closed());
        if (!c.details.empty())
            EXPECT_EQ(rest, c.details);
        else
            EXPECT_TRUE(rest.starts_with(c.code_line) &&
                        rest.ends_with(framed("Cannot connect to the database")))
                << rest;
        EXPECT_EQ(rest.find(wrong), std::string::npos);
        EXPECT_EQ(rest.find(db().password()), std::string::npos);
        EXPECT_EQ(rest.find("CONNECTDB"), std::string::npos);
    }
}

TEST_P(ReplyDetails, EveryExecuteOkCarriesTheStatementsCounts) {
    restart_with(kDetails);
    const std::string t = fresh_table("counts", "id INT AUTO_INCREMENT PRIMARY KEY, v INT");
    LineClient client = asking("DETAILS", "FEATURES_ON DETAILS");
    const struct {
        std::string statement;
        long affected;
        const char *details;
    } cases[] = {
        {"INSERT INTO " + t + " (v) VALUES (1)", 1, "OK_DETAILS 1 1 0\r\n"},
        {"INSERT INTO " + t + " (v) VALUES (2), (3)", 2, "OK_DETAILS 2 2 0\r\n"},
        {"UPDATE " + t + " SET v = v + 1 WHERE id > 1", 2, "OK_DETAILS 2 0 0\r\n"},
        {"INSERT IGNORE INTO " + t + " (id, v) VALUES (1, 4)", 0, "OK_DETAILS 0 0 1\r\n"},
        {"DELETE FROM " + t, 3, "OK_DETAILS 3 0 0\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(client.request(c.statement), execute_ok(build(), c.affected));
        EXPECT_EQ(client.read_line(), c.details);
    }
    // A client that did not ask sees the stock replies on the same gateway.
    LineClient stock = logged_in();
    EXPECT_EQ(stock.request("INSERT INTO " + t + " (v) VALUES (1)"), execute_ok(build(), 1));
    EXPECT_EQ(stock.request("INSERT INTO nosuch VALUES (1)"), "EXECUTE_NO\r\n");
    expect_nothing_more(stock);
}

TEST_P(ReplyDetails, AFailureInsideAResultCarriesItsError) {
    // The first rows come at once; then the database stops the query at its time limit.
    const std::string query =
        "SELECT seq, IF(seq <= 2000, REPEAT('x', 100), SLEEP(5)) FROM seq_1_to_3000";
    const std::string timed_out = error_details(
        1969, "70100", "Query execution was interrupted (max_statement_time exceeded)");
    restart_with(std::string(kDetails) + kBatches +
                 "result_buffering = \"stream\"\nstatement_timeout = 1\n");
    {
        LineClient client = asking("DETAILS", "FEATURES_ON DETAILS");
        EXPECT_EQ(client.request(query), "BEGIN\r\n");
        std::string line = client.request("READY");
        int rows = 0;
        while (line == "STRING\r\n") {
            client.send("WAIT\r\n");
            std::string row;
            while (!row.ends_with("\x06\x05") && row.size() < 1000)
                row += client.read_exact(1);
            ++rows;
            line = client.request("OK");
        }
        EXPECT_GT(rows, 0);
        EXPECT_EQ(line, "ERROR SELECT\r\n");
        EXPECT_EQ(client.read_exact(timed_out.size()), timed_out);
        expect_nothing_more(client);
    }
    LineClient client = asking("DETAILS BATCHES", "FEATURES_ON BATCHES:1000 DETAILS");
    std::string line = client.request(query);
    EXPECT_EQ(line, "COLUMNS 2\r\n");
    for (int i = 0; i < 4; ++i)
        read_framed(client);  // two column entries, two framed texts each
    line = client.read_line();
    int batches = 0;
    while (line == "NEXT\r\n") {
        line = client.request("MORE 1000");
        if (!line.starts_with("ROWS "))
            break;
        const int rows = std::stoi(line.substr(5));
        for (int i = 0; i < 2 * rows; ++i)
            read_framed(client);
        ++batches;
        line = client.read_line();
    }
    EXPECT_GT(batches, 0);
    EXPECT_EQ(line, "ERROR SELECT\r\n");
    EXPECT_EQ(client.read_exact(timed_out.size()), timed_out);
    expect_nothing_more(client);
}

TEST_P(ReplyDetails, HostileBytesInAMessageAreFramedWhole) {
    restart_with(std::string(kDetails) + kBatches + kExtraWords);
    db().execute("DROP PROCEDURE IF EXISTS hostile_" + build().name +
                 "; CREATE PROCEDURE hostile_" + build().name +
                 "() BEGIN DECLARE m VARCHAR(64) DEFAULT CONCAT('b', CHAR(13), CHAR(10), "
                 "'c', CHAR(3), CHAR(6), CHAR(5), 'd', CHAR(0), 'e'); SIGNAL SQLSTATE '45000' SET "
                 "MESSAGE_TEXT = m; END");
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "stock");
        LineClient client = batched ? asking("DETAILS BATCHES", "FEATURES_ON BATCHES:1000 DETAILS")
                                    : asking("DETAILS", "FEATURES_ON DETAILS");
        for (const std::string &name :
             {std::string("a\rb\nc\x03"
                          "d\x06\x05"
                          "e"),
              std::string("r\nEXECUTE_OK\r"), std::string("x\xff\xfe\xc3y")}) {
            SCOPED_TRACE(::testing::PrintToString(name));
            for (const std::string &request :
                 {"SELECT * FROM `" + name + "`", "INSERT INTO `" + name + "` VALUES (1)"}) {
                const bool query = request.starts_with("SELECT");
                EXPECT_EQ(client.request(request), query ? "ERROR SELECT\r\n" : "EXECUTE_NO\r\n");
                const Details d = read_details(client);
                EXPECT_TRUE(d.line.starts_with("ERROR_DETAILS ")) << d.line;
                EXPECT_EQ(d.message, database_message(request));
                expect_nothing_more(client);
            }
        }
        // A message of the client's making with the protocol's bytes in it, as the database
        // gives it (it escapes some bytes and ends the message at a NUL).
        const std::string call = "CALL hostile_" + build().name + "()";
        EXPECT_EQ(client.request(call), "EXECUTE_NO\r\n");
        const Details d = read_details(client);
        EXPECT_EQ(d.line, "ERROR_DETAILS 1644 45000\r\n");
        EXPECT_EQ(d.message, database_message(call));
        EXPECT_TRUE(d.message.starts_with("b\r\nc")) << d.message;
        expect_nothing_more(client);
    }
}

TEST_P(ReplyDetails, ExtraWordsAreRefusedWithoutTheSettings) {
    restart_with(std::string(kDetails) + kBatches);
    LineClient client = logged_in();
    for (const char *request :
         {"WITH x AS (SELECT 1) SELECT * FROM x", "DESCRIBE t", "DESC t", "EXPLAIN SELECT 1",
          "VALUES (1)", "TABLE t", "REPLACE INTO t VALUES (1)", "CALL p()", "USE mysql", "DO 1"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(client.request(request), "WRONG_OPERATOR\r\n");
    }
}

TEST_P(ReplyDetails, ExtraWordsRunAsQueriesAndStatements) {
    const std::string t = fresh_table("extra", "id INT PRIMARY KEY, v VARCHAR(8)");
    db().execute("INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b')");
    const std::string p = "two_sets_" + build().name;
    db().execute("DROP PROCEDURE IF EXISTS " + p + "; CREATE PROCEDURE " + p +
                 "() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; UPDATE " + t +
                 " SET v = CONCAT(v, '+'); END");
    restart_with(std::string(kBatches) + kExtraWords);
    LineClient client = logged_in();
    const struct {
        std::string query;
        std::vector<std::string> rows;
    } queries[] = {
        {"WITH x AS (SELECT 7 AS a) SELECT a FROM x", {"7\x03\x06\x05"}},
        {"with x as (select 8 as a) select a from x", {"8\x03\x06\x05"}},
        {"VALUES (5), (6)", {"5\x03\x06\x05", "6\x03\x06\x05"}},
        {"Describe " + t,
         {"id\x03int(11)\x03NO\x03PRI\x03\x03\x03\x06\x05",
          "v\x03varchar(8)\x03YES\x03\x03\x03\x03\x06\x05"}},
    };
    for (const auto &q : queries) {
        SCOPED_TRACE(q.query);
        const QueryOutcome out = run_query(client, q.query);
        EXPECT_EQ(out.reply, "BEGIN\r\n");
        EXPECT_EQ(out.rows, q.rows);
        EXPECT_EQ(out.last, "END\r\n");
    }
    // TABLE reaches the database, which may not know it (MariaDB has no TABLE statement).
    const std::string table = client.request("TABLE " + t);
    EXPECT_NE(table, "WRONG_OPERATOR\r\n");
    if (table == "BEGIN\r\n")
        client.send("STOP\r\n");
    expect_nothing_more(client);
    for (const char *query : {"DESC ", "EXPLAIN SELECT * FROM "}) {
        SCOPED_TRACE(query);
        const QueryOutcome out = run_query(client, query + t);
        EXPECT_EQ(out.reply, "BEGIN\r\n");
        EXPECT_FALSE(out.rows.empty());
        EXPECT_EQ(out.last, "END\r\n");
    }

    EXPECT_EQ(client.request("REPLACE INTO " + t + " VALUES (2, 'r')"), execute_ok(build(), 2));
    EXPECT_EQ(client.request("DO 1"), execute_ok(build(), 0));
    // Both result sets of the procedure are drained; the count is its UPDATE's.
    EXPECT_EQ(client.request("call " + p + "()"), execute_ok(build(), 2));
    EXPECT_EQ(run_query(client, "SELECT v FROM " + t + " ORDER BY id").rows,
              (std::vector<std::string>{"a+\x03\x06\x05", "r+\x03\x06\x05"}));
    EXPECT_EQ(client.request("CALL nosuch()"), "EXECUTE_NO\r\n");

    // The drop refusal covers every word dispatched.
    for (const char *drop : {"DO 1; DROP DATABASE victim", "WITH x AS (SELECT 1) DROP SCHEMA v",
                             "CALL x(); DROP DATABASE victim"}) {
        SCOPED_TRACE(drop);
        EXPECT_EQ(client.request(drop), "Cannot drop database\r\n");
    }

    // USE changes the session's database.
    EXPECT_EQ(client.request("USE information_schema"), execute_ok(build(), 0));
    EXPECT_EQ(run_query(client, "SELECT DATABASE()").rows,
              std::vector<std::string>{"information_schema\x03\x06\x05"});

    // The same in the batched dialogue.
    LineClient batched = logged_in();
    EXPECT_EQ(batched.request("DBFERRY-FEATURES BATCHES"), "FEATURES_ON BATCHES:1000\r\n");
    const std::string header = "COLUMNS 1\r\n" + framed("5") + framed("INT") + "NEXT\r\n";
    EXPECT_TRUE(batched.send("VALUES (5), (6)\r\n"));
    EXPECT_EQ(batched.read_exact(header.size()), header);
    const std::string rows = "ROWS 2\r\n" + framed("5") + framed("6") + "END\r\n";
    EXPECT_TRUE(batched.send("MORE 99999999999\r\n"));
    EXPECT_EQ(batched.read_exact(rows.size()), rows) << "a count of any size is the cap";
    EXPECT_EQ(batched.request("CALL " + p + "()"), execute_ok(build(), 2));
    EXPECT_EQ(batched.request("Desc " + t), "COLUMNS 6\r\n");
    for (int i = 0; i < 12; ++i)
        read_framed(batched);
    EXPECT_EQ(batched.read_line(), "NEXT\r\n");
    batched.send("STOP\r\n");
    expect_nothing_more(batched);
    EXPECT_EQ(event_messages(gateway().event_log()),
              std::vector<std::string>(3, "Want to drop Database."));
}

TEST_P(ReplyDetails, BadWordListsStopAStart) {
    const testing::TempDir folder("dbferry-words");
    const std::string own = build().session_statements ? "SET" : "INSERT";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"extra_query_words = [\"SELECT\"]\n",
         "extra_query_words: \"SELECT\" is already a first word of " + build().name},
        {"extra_statement_words = [\"" + own + "\"]\n",
         "extra_statement_words: \"" + own + "\" is already a first word of " + build().name},
        {"extra_query_words = [\"WITH\"]\nextra_statement_words = [\"with\"]\n",
         ":2: extra_statement_words: \"WITH\" is in extra_query_words as well"},
        {"extra_statement_words = [\"connectdb\"]\n",
         ":1: extra_statement_words: \"connectdb\" is a request of the gateway's own"},
        {"extra_query_words = [\"DISCONNECTDB\"]\n",
         ":1: extra_query_words: \"DISCONNECTDB\" is a request of the gateway's own"},
        {"extra_query_words = [\"DBFERRY-FEATURES\"]\n", "is not a plain word"},
        {"extra_query_words = [\"W\xc3\x89TH\"]\n", "is not a plain word"},
        {"extra_query_words = [\"TWO WORDS\"]\n", "is not a plain word"},
        {"extra_query_words = [\"WITH\", \"with\"]\n", "\"WITH\" is named twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = folder.file("words.toml");
        std::ofstream(path) << c.text;
        const auto checked = run_to_exit({build().program, "--check-config", path});
        EXPECT_EQ(checked.status, ExitStatus::exit_code(2));
        EXPECT_NE(checked.err.find(c.error), std::string::npos) << checked.err;
    }
    // In the other builds a word of another build's own is an extra word like any other.
    const std::string path = folder.file("good.toml");
    std::ofstream(path) << (build().session_statements ? "extra_statement_words = [\"DO\"]\n"
                                                       : "extra_statement_words = [\"set\"]\n");
    const auto checked = run_to_exit({build().program, "--check-config", path});
    EXPECT_EQ(checked.status, ExitStatus::exit_code(0)) << checked.err;
}

TEST_P(ReplyDetails, ABadWordListOnAReloadIsRefusedAndTheOldOnesStay) {
    restart_with("extra_statement_words = [\"DO\"]\n");
    std::ofstream(gateway().settings_path(), std::ios::trunc)
        << build().variant_settings << "extra_statement_words = [\"DO\", \"insert\"]\n";
    ASSERT_EQ(::kill(gateway().pid(), SIGHUP), 0);
    EXPECT_TRUE(gateway().wait_for_event_log(
        "Settings reload refused: " + gateway().settings_path() +
        ": extra_statement_words: \"INSERT\" is already a first word of " + build().name));
    LineClient client = logged_in();
    EXPECT_EQ(client.request("DO 1"), execute_ok(build(), 0));
}

INSTANTIATE_TEST_SUITE_P(Builds, ReplyDetails, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
