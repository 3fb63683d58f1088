// The settings that shape a result end to end, in every build: rows read from the database one
// at a time (result_buffering = "stream") look the same to the client, stop early without
// harm and end a failed result in a defined way; max_result_rows and max_result_bytes cut a
// result short with END and a record.
#include <optional>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

constexpr const char *kStream = "result_buffering = \"stream\"\n";

// A result far larger than every socket buffer between the database and the client: 100000
// rows of 200 bytes.
constexpr const char *kLargeQuery = "SELECT seq, REPEAT('x', 200) FROM seq_1_to_100000";

class ResultSettings : public GatewayTest {
  protected:
    // Whether the database still runs the large query for the test user.
    bool large_query_running() {
        return db().query("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" +
                          db().user() + "' AND info LIKE 'SELECT seq, REPEAT%'")
                   .at(0)
                   .at(0) != "0";
    }
    // A stored result has been read whole: the database ends the query at once (its last steps
    // may still be under way as the client sees BEGIN). A streamed one cannot end while the
    // client holds a row, as its rows do not fit in the socket buffers.
    void expect_running(bool running) {
        if (running) {
            EXPECT_TRUE(large_query_running());
        } else {
            EXPECT_TRUE(testing::wait_until([&] { return !large_query_running(); }));
        }
    }
    // The session answers a query as a fresh one would.
    void expect_usable(LineClient &client) {
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n") << "nothing else was sent";
        EXPECT_EQ(run_query(client, "SELECT 1").rows, std::vector<std::string>{"1\x03\x06\x05"});
    }
};

TEST_P(ResultSettings, StoredAndStreamedRowsAreTheSameOnTheWireAndInTheTrace) {
    const std::string t = fresh_table("two", "id INT, v VARCHAR(10)");
    db().execute("INSERT INTO " + t + " VALUES (1, 'x'), (2, NULL)");
    for (const std::optional<std::string> &settings :
         {std::optional<std::string>(), std::optional<std::string>("result_buffering = \"store\""),
          std::optional<std::string>(kStream)}) {
        SCOPED_TRACE(settings.value_or("no settings"));
        restart_with(settings);
        LineClient client = logged_in();
        const std::size_t mark = trace_mark();
        const QueryOutcome out = run_query(client, "SELECT id, v FROM " + t + " ORDER BY id");
        EXPECT_EQ(out.reply, "BEGIN\r\n");
        EXPECT_EQ(out.rows, (std::vector<std::string>{"1\x03x\x03\x06\x05", "2\x03\x03\x06\x05"}));
        EXPECT_EQ(out.last, "END\r\n");
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
        EXPECT_EQ(trace_since(mark, "Sending WRONG_OPERATOR\n"),
                  std::string(kTwoRowsTrace) + "Sending WRONG_OPERATOR\n");
        EXPECT_EQ(gateway().event_log(), "");
    }
}

// While the client holds the first row, a stored result is wholly read (the database is done
// with the query), a streamed one is not (the database still runs it). However the client
// stops, the session is then ready for the next request.
TEST_P(ResultSettings, AStreamedResultIsReadAsTheClientAcknowledges) {
    const struct {
        const char *name;
        const char *settings;
        const char *stop;  // the client's answer that stops the dialogue
        bool at_string;    // given to STRING (else to the row)
        bool running;      // the query still runs while the client holds the first row
    } cases[] = {
        {"stored, NO to STRING", "", "NO", true, false},
        {"streamed, NO to STRING", kStream, "NO", true, true},
        {"streamed, stop after a row", kStream, "STOP", false, true},
        {"streamed, lower-case ready", kStream, "ready", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client = logged_in();
        EXPECT_EQ(client.request(kLargeQuery), "BEGIN\r\n");
        if (std::string(c.stop) == "ready") {
            expect_running(c.running);
            client.send("ready\r\n");
        } else {
            EXPECT_EQ(client.request("READY"), "STRING\r\n");
            if (!c.at_string) {
                client.send("WAIT\r\n");
                EXPECT_EQ(client.read_exact(1 + 1 + 200 + 1 + 2),
                          "1\x03" + std::string(200, 'x') + "\x03\x06\x05");
            }
            expect_running(c.running);
            client.send(std::string(c.stop) + "\r\n");
        }
        expect_usable(client);
        EXPECT_FALSE(large_query_running());
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(ResultSettings, AStreamedResultThatFailsMidwayEndsWithTheFailureReply) {
    // The first 2000 rows come at once; then the database stops the query at its time limit.
    const std::string query =
        "SELECT seq, IF(seq <= 2000, REPEAT('x', 100), SLEEP(5)) FROM seq_1_to_3000";
    const struct {
        const char *name;
        std::string settings;
        std::string limit;  // a statement setting the session's own limit first
        const char *reply;
        bool rows;  // some rows arrive before the failure
        const char *last;
    } cases[] = {
        {"stored: no result", "statement_timeout = 1", "", "ERROR SELECT\r\n", false, ""},
        {"streamed: rows, then the failure", std::string(kStream) + "statement_timeout = 1", "",
         "BEGIN\r\n", true, "ERROR SELECT\r\n"},
        // A limit the gateway did not ask for is a result that could not be read whole.
        {"streamed: the session's own limit", kStream, "SET max_statement_time = 1", "BEGIN\r\n",
         true, "ERROR STORE\r\n"},
    };
    for (const auto &c : cases) {
        if (!c.limit.empty() && !build().session_statements)
            continue;
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client = logged_in();
        if (!c.limit.empty()) {
            EXPECT_EQ(client.request(c.limit), execute_ok(build(), 0));
        }
        const QueryOutcome out = run_query(client, query);
        EXPECT_EQ(out.reply, c.reply);
        EXPECT_EQ(!out.rows.empty(), c.rows);
        EXPECT_LT(out.rows.size(), 3000u);
        EXPECT_EQ(out.last, c.last);
        expect_usable(client);
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(ResultSettings, ALimitCutsTheResultShortWithEndAndARecord) {
    const std::string t = fresh_table("limits", "id INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2), (3)");
    const std::string three = "SELECT id FROM " + t + " ORDER BY id";
    const std::vector<std::string> rows = {"1\x03\x06\x05", "2\x03\x06\x05", "3\x03\x06\x05"};
    const auto first = [&](std::size_t n) {
        return std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(n));
    };
    const struct {
        const char *name;
        std::optional<std::string> settings;
        std::string query;
        std::vector<std::string> rows;
        const char *record;  // null: none
    } cases[] = {
        {"no settings", std::nullopt, three, rows, nullptr},
        {"rows: just within", "max_result_rows = 3", three, rows, nullptr},
        {"rows: past", "max_result_rows = 2", three, first(2),
         "Result cut short by max_result_rows from 127.0.0.1"},
        // Each row is 4 bytes on the wire.
        {"bytes: just within", "max_result_bytes = 12", three, rows, nullptr},
        {"bytes: past", "max_result_bytes = 11", three, first(2),
         "Result cut short by max_result_bytes from 127.0.0.1"},
        {"bytes: the first row is too long",
         "max_result_bytes = 3",
         three,
         {},
         "Result cut short by max_result_bytes from 127.0.0.1"},
        {"both: the rows first", "max_result_rows = 1\nmax_result_bytes = 8", three, first(1),
         "Result cut short by max_result_rows from 127.0.0.1"},
        {"streamed: the rest is left in the database",
         std::string(kStream) + "max_result_rows = 1",
         kLargeQuery,
         {"1\x03" + std::string(200, 'x') + "\x03\x06\x05"},
         "Result cut short by max_result_rows from 127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        LineClient client = logged_in();
        // Twice: after a cut the session is ready for the next request and cuts the same way.
        for (int round = 1; round <= 2; ++round) {
            const QueryOutcome out = run_query(client, c.query);
            EXPECT_EQ(out.reply, "BEGIN\r\n");
            EXPECT_EQ(out.rows, c.rows);
            EXPECT_EQ(out.last, "END\r\n");
            EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n") << "nothing else was sent";
        }
        if (c.record != nullptr) {
            EXPECT_EQ(wait_for_events(gateway(), 2),
                      (std::vector<std::string>{c.record, c.record}));
        } else {
            EXPECT_EQ(gateway().event_log(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ResultSettings, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
