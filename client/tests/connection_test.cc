// The client library against the real gateway builds and a private MariaDB: every outcome kind,
// streamed rows, early stops that leave the gateway's dialogue clean, and the wire format's
// documented limits.
#include <dbferry/client.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dbferry/testing/free_port.h"
#include "gateway_env.h"

namespace dbferry::client_test {
namespace {

using client::Connection;
using client::Errc;
using client::Row;
using ::testing::ElementsAre;

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, or the error that ended it.
client::Result<Rows> all_rows(Connection &c, std::string_view query) {
    // Rows gathered before a failure are dropped: the caller gets either the full set or the
    // error. Tests that need the rows seen before an error use their own callback or stream.
    Rows rows;
    client::Status s = c.query(query, [&](const Row &row) {
        rows.push_back(row.to_strings());
        // True asks for the next row; a callback that returns false ends the query early.
        return true;
    });
    if (!s)
        return s.error();
    return rows;
}

// Success maps to the zero value Errc{}, so comparing the result with an expected kind also fails
// when the call unexpectedly succeeds, as long as that kind is not itself zero.
Errc code_of(const client::Status &s) {
    return s ? Errc{} : s.error().code;
}
template <typename T>
Errc code_of(const client::Result<T> &r) {
    return r ? Errc{} : r.error().code;
}

// Each TEST_P on this fixture runs once per gateway build, so expectations that differ between
// builds branch on build() inside the test.
class ConnectionTest : public ClientGatewayTest {};

TEST_P(ConnectionTest, StatementsReportTheirCountWhereTheBuildSendsOne) {
    const std::string t = fresh_table("count", "id INT, name VARCHAR(20)");
    Connection c = logged_in();
    auto inserted = c.execute("INSERT INTO " + t + " VALUES (1, 'x'), (2, NULL), (3, 'z')");
    ASSERT_TRUE(inserted) << inserted.error().message;
    // A build that sends no count must give nullopt and not 0, so that "not reported" stays
    // distinct from "no rows changed".
    if (build().affected_count) {
        EXPECT_EQ(inserted->affected_rows, 3);
    } else {
        EXPECT_EQ(inserted->affected_rows, std::nullopt);
    }
    // The lower-case verb must work as well. The condition matches ids 2 and 3, so the count is 2
    // and one row remains.
    auto deleted = c.execute("delete from " + t + " where id > 1");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->affected_rows,
              build().affected_count ? std::optional<std::int64_t>(2) : std::nullopt);
    // Asks the database through the fixture's own handle, so the delete is proved even where the
    // build reports no count.
    EXPECT_EQ(db().query("SELECT COUNT(*) FROM " + t)[0][0], "1");
}

TEST_P(ConnectionTest, EveryRefusalIsItsOwnKindAndLeavesTheConnectionUsable) {
    const std::string t = fresh_table("refusals", "id INT", "INSERT INTO $T VALUES (7)");
    Connection c = logged_in();
    struct Case {
        std::string text;
        Errc expected;
    };
    // All of these run in turn on one connection, so each also shows that the refusal before it
    // left nothing behind. The second DROP DATABASE has mixed case and two spaces and must still
    // be recognised; an empty text counts as an unknown operator.
    const Case cases[] = {
        {"INSERT INTO no_such_table VALUES (1)", Errc::statement_refused},
        {"CREATE TABLE " + t + " (id INT)", Errc::statement_refused},
        {"DROP DATABASE " + db().database(), Errc::drop_refused},
        {"drop  Database anything", Errc::drop_refused},
        {"FROBNICATE " + t, Errc::unknown_operator},
        {"", Errc::unknown_operator},
    };
    for (const Case &k : cases) {
        auto r = c.execute(k.text);
        EXPECT_EQ(code_of(r), k.expected) << k.text;
        EXPECT_TRUE(c.is_open()) << k.text;
    }
    // Queries go through all_rows() because execute() rejects a SELECT as an invalid request
    // before it is sent.
    const Case queries[] = {
        {"SELECT * FROM no_such_table", Errc::query_failed},
        {"SELECT nonsense FROM", Errc::query_failed},
        // The query runs but gives no result to store.
        {"SELECT 1 INTO @kept", Errc::query_not_stored},
    };
    for (const Case &k : queries) {
        EXPECT_EQ(code_of(all_rows(c, k.text)), k.expected) << k.text;
        EXPECT_TRUE(c.is_open()) << k.text;
    }
    // The database was not dropped, and the connection still answers.
    EXPECT_THAT(*all_rows(c, "SELECT id FROM " + t), ElementsAre(ElementsAre("7")));
}

TEST_P(ConnectionTest, SessionStatementsAreUnknownToTheSmallerBuilds) {
    Connection c = logged_in();
    auto r = c.execute("COMMIT");
    // Where COMMIT is known, its count is a real 0 and not nullopt, whatever
    // build().affected_count says.
    if (build().session_statements) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->affected_rows, 0);
    } else {
        EXPECT_EQ(code_of(r), Errc::unknown_operator);
    }
}

TEST_P(ConnectionTest, RowsArriveDecodedNullAndEmptyAlike) {
    // Row 1 has an empty string and row 2 a NULL; both must arrive as "", so a caller cannot tell
    // them apart. The \t is a C++ escape, so the SQL text carries a real tab byte.
    const std::string t = fresh_table("rows", "id INT, name VARCHAR(20), note VARCHAR(20)",
                                      "INSERT INTO $T VALUES (1, 'x', ''), (2, NULL, 'tab\there')");
    Connection c = logged_in();
    auto rows = all_rows(c, "SELECT id, name, note FROM " + t + " ORDER BY id");
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_THAT(*rows, ElementsAre(ElementsAre("1", "x", ""), ElementsAre("2", "", "tab\there")));
    // A query that matches nothing succeeds with an empty set; it is not an error.
    auto none = all_rows(c, "select id from " + t + " where id > 99");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto tables = all_rows(c, "SHOW TABLES LIKE '" + t + "'");
    ASSERT_TRUE(tables);
    EXPECT_THAT(*tables, ElementsAre(ElementsAre(t)));
}

TEST_P(ConnectionTest, AStoppedQueryLeavesTheDialogueReadyForTheNextRequest) {
    const std::string t =
        fresh_table("stop", "id INT", "INSERT INTO $T VALUES (1), (2), (3), (4), (5)");
    const std::string all = "SELECT id FROM " + t + " ORDER BY id";
    Connection c = logged_in();
    const Rows five = {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}};

    // Stopped by the callback after two rows.
    int seen = 0;
    // The first row makes seen 1 and returns true, the second makes it 2 and returns false, so
    // exactly two rows are delivered. Stopping this way counts as success.
    ASSERT_TRUE(c.query(all, [&](const Row &) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
    // Reading the whole result again would show any row or end marker left over from the stopped
    // query.
    EXPECT_EQ(*all_rows(c, all), five);

    // Stopped before the first row, and at the last row (before the gateway's END).
    for (int read : {0, 5}) {
        auto stream = c.open_query(all);
        ASSERT_TRUE(stream);
        // next() gives true for a row and false at the end. After five calls each row has been
        // read but the end has not, so stop() still has to finish the query before done() holds.
        for (int i = 0; i < read; ++i)
            ASSERT_TRUE(*stream->next());
        EXPECT_TRUE(stream->stop());
        EXPECT_TRUE(stream->done());
        EXPECT_EQ(*all_rows(c, all), five) << "after stopping at row " << read;
    }

    // A stream given up without stop() stops too; a statement follows.
    {
        // The enclosing block matters: the stream is destroyed at its brace, before the DELETE. If
        // it were still alive with rows outstanding, execute() would return busy.
        auto stream = c.open_query(all);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(*stream->next());
    }
    auto done = c.execute("DELETE FROM " + t + " WHERE id = 5");
    ASSERT_TRUE(done) << done.error().message;

    // Range-for over a stream reads to the end.
    auto stream = c.open_query(all);
    ASSERT_TRUE(stream);
    Rows read;
    for (const Row &row : *stream)
        read.push_back(row.to_strings());
    // A range-for has no way to hand back an error, so status() must be checked after the loop to
    // tell a complete read from a broken one.
    EXPECT_TRUE(stream->status());
    // Row 5 was deleted above, so the expected rows are the first four.
    EXPECT_EQ(read, Rows(five.begin(), five.end() - 1));

    // The gateway met no fault: nothing in its event log, and its process is still serving.
    EXPECT_TRUE(c.logout());
    // Waiting for this trace line first means the event log is read after the gateway has got as
    // far as answering the logout.
    EXPECT_TRUE(gateway().wait_for_trace("Sending DISCONNECTDB_OK"));
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(ConnectionTest, RequestsWhileRowsAreOutstandingAreRefusedUntilTheQueryEnds) {
    const std::string t = fresh_table("busy", "id INT", "INSERT INTO $T VALUES (1), (2)");
    Connection c = logged_in();
    auto stream = c.open_query("SELECT id FROM " + t);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(*stream->next());
    // One of two rows has been read, so the query is still open. The busy refusals must not
    // disturb it: the next call to next() still has to deliver the second row.
    EXPECT_EQ(code_of(c.execute("DELETE FROM " + t)), Errc::busy);
    EXPECT_EQ(code_of(c.open_query("SELECT 1")), Errc::busy);
    EXPECT_EQ(code_of(c.logout()), Errc::busy);
    ASSERT_TRUE(*stream->next());
    // Reading the end is what frees the connection; the stream object itself is still in scope
    // when the DELETE succeeds.
    EXPECT_FALSE(*stream->next());
    EXPECT_TRUE(c.execute("DELETE FROM " + t));
}

TEST_P(ConnectionTest, LoginRefusedClosesTheConnection) {
    struct Case {
        std::string what;
        client::Login login;
    };
    const client::Login good = test_login();
    // Each case changes one field of a login that works, so the refusal can only come from that
    // field.
    const Case cases[] = {
        {"wrong password", {good.host, good.user, "not-the-password", good.database}},
        {"unknown user", {good.host, "nobody_here", good.password, good.database}},
        {"unknown database", {good.host, good.user, good.password, "no_such_db"}},
    };
    for (const Case &k : cases) {
        // A refused login closes its connection, so every case needs a new one.
        Connection c = connect();
        const client::Status s = c.login(k.login);
        EXPECT_EQ(code_of(s), Errc::login_refused) << k.what;
        // EXPECT_EQ does not end the test, so error() is read only if the login really failed. The
        // message must not contain the password; the second and third cases are the ones that send
        // good.password.
        if (!s) {
            EXPECT_EQ(s.error().message.find(good.password), std::string::npos) << k.what;
        }
        EXPECT_FALSE(c.is_open()) << k.what;
        // After the refusal the kind is not_connected, whereas an open connection without a login
        // gives not_logged_in.
        EXPECT_EQ(code_of(c.execute("DELETE FROM x")), Errc::not_connected) << k.what;
    }
}

TEST_P(ConnectionTest, RequestsTheGatewayCannotCarryAreRefusedBeforeSending) {
    Connection c = connect();
    EXPECT_EQ(code_of(c.execute("DELETE FROM x")), Errc::not_logged_in);
    EXPECT_EQ(code_of(c.open_query("SELECT 1")), Errc::not_logged_in);
    client::Login blank = test_login();
    // A password with a space is refused by the client itself and costs nothing: the valid login
    // that follows uses the same connection.
    blank.password = "two words";
    EXPECT_EQ(code_of(c.login(blank)), Errc::invalid_request);
    ASSERT_TRUE(c.login(test_login()));

    const std::string long_word(91, 'A');
    // The over-long word is tried in first and second place. The others are a line break inside a
    // value that would start a new request line, a SELECT that belongs to open_query(), the login
    // and logout requests passed off as statements in either letter case, and a text of over 5000
    // characters.
    const std::string cases[] = {
        long_word + " x",
        "DROP " + long_word,
        "INSERT INTO t VALUES ('a\r\nDISCONNECTDB')",
        "SELECT 1",
        "DISCONNECTDB",
        "connectdb a b c d",
        "INSERT INTO t VALUES ('" + std::string(5000, 'v') + "')",
    };
    // The failure message is cut to 40 characters so that the 5000-character case does not flood
    // the output.
    for (const std::string &text : cases)
        EXPECT_EQ(code_of(c.execute(text)), Errc::invalid_request) << text.substr(0, 40);
    // The reverse of passing a SELECT to execute(): open_query() takes no statement that yields no
    // rows.
    EXPECT_EQ(code_of(c.open_query("DELETE FROM t")), Errc::invalid_request);
    // Nothing reached the gateway: it met no over-long word and still serves this connection.
    EXPECT_THAT(*all_rows(c, "SELECT 'still here'"), ElementsAre(ElementsAre("still here")));
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(ConnectionTest, LogoutEndsTheGatewaysConnectionProcess) {
    Connection c = logged_in();
    EXPECT_TRUE(c.logout());
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(code_of(c.execute("DELETE FROM x")), Errc::not_connected);
    EXPECT_TRUE(gateway().wait_for_trace("Sending DISCONNECTDB_OK"));
    // The process may outlive its last reply for a moment, so its exit is polled for and not
    // checked once.
    EXPECT_TRUE(testing::wait_until([&] { return gateway().children().empty(); }));
}

TEST_P(ConnectionTest, ALostGatewayIsConnectionLost) {
    const std::string t = fresh_table("lost", "id INT", "INSERT INTO $T VALUES (1), (2)");
    // Two connections cover both situations: one with no request under way when the gateway stops,
    // one in the middle of a result.
    Connection idle = logged_in();
    Connection reading = logged_in();
    auto stream = reading.open_query("SELECT id FROM " + t);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(*stream->next());
    gateway().stop();
    EXPECT_EQ(code_of(idle.execute("DELETE FROM " + t)), Errc::connection_lost);
    EXPECT_FALSE(idle.is_open());
    // The second row is still due, so next() must return an error here. A plain false would make
    // the cut-off result look complete.
    auto more = stream->next();
    EXPECT_EQ(code_of(more), Errc::connection_lost);
    EXPECT_TRUE(stream->done());
    EXPECT_FALSE(reading.is_open());
}

TEST_P(ConnectionTest, ASilentGatewayTimesOut) {
    // The 300 ms limit runs out long before the five-second sleep ends. The connection is closed
    // afterwards, since a late answer could otherwise be taken for the reply to a later request.
    Connection c = logged_in(std::chrono::milliseconds(300));
    // The gateway answers only when the database is done.
    EXPECT_EQ(code_of(all_rows(c, "SELECT SLEEP(5)")), Errc::timed_out);
    EXPECT_FALSE(c.is_open());
}

// A plain TEST, since no gateway is involved and one run is enough for all builds.
TEST(ConnectTest, NobodyListeningIsConnectFailed) {
    const testing::PortReservation unused;
    auto c = Connection::connect("127.0.0.1", static_cast<std::uint16_t>(unused.port()));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code, Errc::connect_failed);
    // The .invalid domain is reserved and never resolves, so this checks that a failed name lookup
    // gives the same kind as a refused connection.
    auto unknown = Connection::connect("no-such-host.invalid", 3310);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, Errc::connect_failed);
}

TEST_P(ConnectionTest, ValuesHoldingTheFramingBytesBreakTheRowAsDocumented) {
    // The values are, in bytes, 61 03 62 for row 1, 61 03 06 05 62 for row 2 and 61 06 05 62 for
    // row 3.
    const std::string t = fresh_table("framing", "id INT, v VARBINARY(20)",
                                      "INSERT INTO $T VALUES (1, CONCAT('a', CHAR(3), 'b')), "
                                      "(2, CONCAT('a', CHAR(3, 6, 5), 'b')), "
                                      "(3, CONCAT('a', CHAR(6, 5), 'b'))");
    Connection c = logged_in();
    // A 0x03 inside a value splits it into two fields.
    EXPECT_THAT(*all_rows(c, "SELECT id, v FROM " + t + " WHERE id = 1"),
                ElementsAre(ElementsAre("1", "a", "b")));
    // 0x06 0x05 inside a value, with or without 0x03 before it, ends the row early; the rest
    // puts the dialogue out of step.
    for (int id : {2, 3}) {
        // The violation closes the connection, so each id gets its own.
        Connection d = logged_in();
        EXPECT_EQ(
            code_of(all_rows(d, "SELECT id, v FROM " + t + " WHERE id = " + std::to_string(id))),
            Errc::protocol_violation)
            << id;
        EXPECT_FALSE(d.is_open()) << id;
    }
}

TEST_P(ConnectionTest, AStreamedResultThatFailsMidwayIsAQueryErrorAfterItsFirstRows) {
    // The database fails each query after its first rows have been read: at the gateway's
    // statement limit (row 2001 sleeps), or when the subquery of row 2001 gives two rows.
    const struct {
        const char *name;
        const char *settings;
        const char *query;
        Errc expected;
        std::size_t rows_before;  // the rows the database delivers before it fails
    } cases[] = {
        {"statement limit", "statement_timeout = 1",
         "SELECT seq, IF(seq <= 2000, 'x', SLEEP(5)) FROM seq_1_to_3000", Errc::query_failed, 2000},
        {"failed row", "",
         "SELECT s.seq, REPEAT('x', 100), (SELECT t.seq FROM seq_1_to_3 t WHERE s.seq > 2000) "
         "FROM seq_1_to_3000 s",
         Errc::query_not_stored, 2000},
    };
    for (const auto &k : cases) {
        for (const bool batches : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (batches ? ", batched" : ", stock dialogue"));
            testing::GatewayOptions options;
            options.settings = std::string("result_buffering = \"stream\"\n") + k.settings +
                               (batches ? "\nresult_batches = true\n" : "\n");
            // The settings apply to a newly started gateway, so the login has to come after the
            // restart.
            restart(std::move(options));
            Connection c = logged_in();
            // Makes sure the dialogue under test is really the one in use, or both passes could
            // exercise the same path.
            ASSERT_EQ(c.batched(), batches);
            std::vector<std::string> firsts;
            const client::Status s = c.query(k.query, [&](const Row &row) {
                firsts.emplace_back(row[0]);
                return true;
            });
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().code, k.expected) << s.error().message;
            // At least one row must come through before the error, but not necessarily all 2000:
            // rows on their way when the query fails may be missing, hence an upper bound only.
            ASSERT_FALSE(firsts.empty());
            EXPECT_LE(firsts.size(), k.rows_before);
            // Whatever arrived must be an unbroken run from 1, with no gap or repeat.
            for (std::size_t i = 0; i < firsts.size(); ++i)
                EXPECT_EQ(firsts[i], std::to_string(i + 1));
            // Unlike a timeout or a protocol violation, a query that fails midway leaves the
            // connection open and in step.
            EXPECT_TRUE(c.is_open());
            EXPECT_THAT(*all_rows(c, "SELECT 'next'"), ElementsAre(ElementsAre("next")));
            EXPECT_EQ(gateway().event_log(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ConnectionTest, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

class PipelinedRowsTest : public ClientGatewayTest {
  protected:
    // Logs in with pipeline_rows as given (stock dialogue), runs every case of the session
    // below, logs out, and returns what each case saw; the gateway's trace is in trace, its
    // event log's messages (without their stamps) in records.
    std::vector<std::string> session(bool pipeline_rows, std::string &trace, std::string &records) {
        testing::GatewayOptions options;
        // With a limit of 4, the six-row table is cut short when read to the end. Restarting for
        // each session keeps one session's trace and log apart from the other's.
        options.settings = "tcp_nodelay = true\nmax_result_rows = 4\n";
        restart(std::move(options));
        client::Options with;
        with.timeout = std::chrono::seconds(20);
        // Batches are off so that rows come one by one, the exchange that pipeline_rows changes.
        with.batches = false;
        with.pipeline_rows = pipeline_rows;
        auto c =
            Connection::connect("127.0.0.1", static_cast<std::uint16_t>(gateway().port()), with);
        // Throws because the fatal ASSERT macros need a function that returns void.
        if (!c)
            throw std::runtime_error("connect: " + c.error().message);
        EXPECT_TRUE(c->login(test_login()));
        const std::string t = table_;
        // Each case: a query and after how many rows to stop (-1: read to the end).
        const struct {
            std::string query;
            int stop_after;
        } cases[] = {
            {"SELECT id, name FROM " + t + " WHERE id <= 3 ORDER BY id", -1},
            {"SELECT id FROM " + t + " WHERE id = 1", -1},
            {"SELECT id FROM " + t + " WHERE id > 99", -1},
            // Cut at max_result_rows: END comes as after a last row.
            {"SELECT id, name FROM " + t + " ORDER BY id", -1},
            {"SELECT id FROM " + t + " ORDER BY id", 0},
            {"SELECT id FROM " + t + " ORDER BY id", 1},
            {"SELECT id FROM " + t + " WHERE id <= 3 ORDER BY id", 3},
        };
        std::vector<std::string> seen;
        for (const auto &one : cases) {
            std::string rows;
            auto stream = c->open_query(one.query);
            EXPECT_TRUE(stream) << one.query;
            // A skipped case leaves the returned vector short, which the size check in the test
            // catches.
            if (!stream)
                continue;
            // With -1 the counter never matches, so only the end or an error leaves the loop. With
            // 0 no row is read, and with 3 on a three-row result the loop stops after the last row
            // but before the end is seen.
            for (int read = 0; read != one.stop_after; ++read) {
                auto more = stream->next();
                if (!more) {
                    rows += "error: " + more.error().message;
                    break;
                }
                if (!*more)
                    break;
                for (const std::string &value : stream->row().to_strings())
                    rows += value + "|";
                rows += "\n";
            }
            EXPECT_TRUE(stream->stop());
            // The dialogue is in step: a statement goes next.
            auto next = c->execute("DELETE FROM " + t + " WHERE id > 99");
            // The DELETE matches no id, so the table is the same for every case and for both
            // sessions.
            rows += next ? "in step" : "out of step: " + next.error().message;
            seen.push_back(rows);
        }
        EXPECT_TRUE(c->logout());
        // The trace is complete only once the logout has been answered; copying it earlier could
        // make equal sessions look different.
        EXPECT_TRUE(gateway().wait_for_trace("Sending DISCONNECTDB_OK"));
        trace = gateway().trace();
        records.clear();
        std::istringstream log(gateway().event_log());
        // Drops the first 22 characters of each record, its stamp, which would differ between
        // sessions. The min() keeps substr() from throwing on a shorter line.
        for (std::string record; std::getline(log, record);)
            records += record.substr(std::min<std::size_t>(record.size(), 22)) + "\n";
        return seen;
    }
    // Must be set before session() is called; both sessions read the same table.
    std::string table_;
};

TEST_P(PipelinedRowsTest, OkAndWaitInOneSendReadTheSameRowsAndStopsAsTheStockDialogue) {
    table_ = fresh_table("pipelined", "id INT, name VARCHAR(20)",
                         "INSERT INTO $T VALUES (1, 'x'), (2, NULL), (3, ''), (4, 'd'), (5, 'e'), "
                         "(6, 'f')");
    std::string stock_trace, pipelined_trace, stock_records, pipelined_records;
    const std::vector<std::string> stock = session(false, stock_trace, stock_records);
    const std::vector<std::string> pipelined = session(true, pipelined_trace, pipelined_records);
    // Stops the test here if a case is missing, since the lines below index into the vector.
    ASSERT_EQ(stock.size(), 7u);
    // Each value is followed by a bar, so row 2 with its NULL name reads "2||", just like row 3
    // with its empty one.
    EXPECT_EQ(stock[0], "1|x|\n2||\n3||\nin step");
    EXPECT_EQ(stock[3], "1|x|\n2||\n3||\n4|d|\nin step");
    EXPECT_EQ(stock[4], "in step");
    EXPECT_EQ(pipelined, stock);
    // The gateway must not see any difference in what it is asked, only in how the bytes were
    // sent.
    EXPECT_EQ(pipelined_trace, stock_trace);
    // Three of the cases select all six rows, but two of them stop after 0 and 1 rows. Only the
    // one read to the end reaches the limit, hence a single record.
    EXPECT_EQ(stock_records, "Result cut short by max_result_rows from 127.0.0.1\n");
    EXPECT_EQ(pipelined_records, stock_records);
}

INSTANTIATE_TEST_SUITE_P(Builds, PipelinedRowsTest, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

class StreamingTest : public ClientGatewayTest {};

TEST_P(StreamingTest, AHundredThousandRowsStreamThrough) {
    constexpr int kRows = 100000;
    Connection c = logged_in(std::chrono::seconds(60));
    long long sum = 0;
    int count = 0;
    // One flag gathers the per-row checks, so a fault early on gives one failure and not a hundred
    // thousand.
    bool in_order = true;
    client::Status s =
        c.query("SELECT seq, CONCAT('row-', seq) FROM seq_1_to_" + std::to_string(kRows),
                [&](const Row &row) {
                    ++count;
                    const std::string id(row[0]);
                    // count was raised just before, so the first row is compared with "1" and
                    // "row-1". The size is tested before row[1] is touched.
                    in_order = in_order && row.size() == 2 && id == std::to_string(count) &&
                               row[1] == "row-" + id;
                    sum += std::stoll(id);
                    return true;
                });
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(count, kRows);
    EXPECT_TRUE(in_order);
    // The sum of 1 to 100000 is 5000050000, too large for 32 bits, so the product is widened
    // before multiplying.
    EXPECT_EQ(sum, static_cast<long long>(kRows) * (kRows + 1) / 2);
    EXPECT_THAT(*all_rows(c, "SELECT 'next'"), ElementsAre(ElementsAre("next")));
}

// This long run is limited to a single build.
INSTANTIATE_TEST_SUITE_P(Builds, StreamingTest, ::testing::Values(find_gateway_build("dbferry97")),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::client_test
