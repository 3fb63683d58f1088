// The result-set dialogue end to end, in every build: the bytes of rows on the wire, every way
// the client can stop the dialogue, the failures of a query, and the trace of a row loop.
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

class ResultRows : public GatewayTest {};

TEST_P(ResultRows, TwoRowsOnTheWireAndInTheTrace) {
    const std::string t = fresh_table("two", "id INT, v VARCHAR(10)");
    db().execute("INSERT INTO " + t + " VALUES (1, 'x'), (2, NULL)");
    LineClient client = logged_in();
    const std::size_t mark = trace_mark();

    EXPECT_EQ(client.request("SELECT id, v FROM " + t + " ORDER BY id"), "BEGIN\r\n");
    EXPECT_EQ(client.request("READY"), "STRING\r\n");
    client.send("WAIT\r\n");
    EXPECT_EQ(client.read_exact(6), "1\x03x\x03\x06\x05");
    EXPECT_EQ(client.request("OK"), "STRING\r\n");
    client.send("WAIT\r\n");
    EXPECT_EQ(client.read_exact(5), "2\x03\x03\x06\x05");
    EXPECT_EQ(client.request("OK"), "END\r\n");
    client.send("OK_END\r\n");
    EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n") << "nothing else was sent";

    EXPECT_EQ(trace_since(mark, "Sending WRONG_OPERATOR\n"),
              std::string(kTwoRowsTrace) + "Sending WRONG_OPERATOR\n");
    EXPECT_EQ(gateway().event_log(), "");
}

// Each case plays a dialogue: lines the client sends, each followed by the exact bytes it
// must receive (empty: nothing). After the dialogue, the next line must be taken as a request.
TEST_P(ResultRows, EveryWayTheDialogueEnds) {
    const std::string t = fresh_table("stops", "id INT");
    db().execute("INSERT INTO " + t + " VALUES (1), (2)");
    const std::string all = "SELECT id FROM " + t + " ORDER BY id";
    struct Step {
        std::string send;
        std::string receive;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"no rows: END at once",
         {{"SELECT id FROM " + t + " WHERE id > 5", "BEGIN\r\n"},
          {"READY", "END\r\n"},
          {"OK_END", ""}}},
        {"lower-case ready releases the result", {{all, "BEGIN\r\n"}, {"ready", ""}}},
        {"a request in place of READY is consumed, not run",
         {{all, "BEGIN\r\n"}, {"DISCONNECTDB", ""}}},
        {"NO to STRING", {{all, "BEGIN\r\n"}, {"READY", "STRING\r\n"}, {"NO", ""}}},
        {"OK with a blank after a row",
         {{all, "BEGIN\r\n"}, {"READY", "STRING\r\n"}, {"WAIT", "1\x03\x06\x05"}, {"OK ", ""}}},
        {"stop after the second row",
         {{all, "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", "1\x03\x06\x05"},
          {"OK", "STRING\r\n"},
          {"WAIT", "2\x03\x06\x05"},
          {"STOP", ""}}},
        {"BYE in place of OK_END",
         {{all, "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", "1\x03\x06\x05"},
          {"OK", "STRING\r\n"},
          {"WAIT", "2\x03\x06\x05"},
          {"OK", "END\r\n"},
          {"BYE", ""}}},
        // Answers that arrive ahead of their turn are read in their turn: the same bytes come
        // back as when each waits for what it answers.
        {"OK and the next WAIT in one send; the surplus WAIT closes after END",
         {{all, "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", "1\x03\x06\x05"},
          {"OK\r\nWAIT", "STRING\r\n2\x03\x06\x05"},
          {"OK\r\nWAIT", "END\r\n"}}},
        {"OK and a stop in one send",
         {{all, "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", "1\x03\x06\x05"},
          {"OK\r\nNO", "STRING\r\n"}}},
        {"the whole dialogue in one send",
         {{all + "\r\nREADY\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nOK_END",
           "BEGIN\r\nSTRING\r\n1\x03\x06\x05STRING\r\n2\x03\x06\x05"
           "END\r\n"}}},
        {"SHOW goes the same way",
         {{"show tables like '" + t + "'", "BEGIN\r\n"},
          {"READY", "STRING\r\n"},
          {"WAIT", t + "\x03\x06\x05"},
          {"OK", "END\r\n"},
          {"OK_END", ""}}},
    };
    LineClient client = logged_in();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.send);
            ASSERT_TRUE(client.send(step.send + "\r\n"));
            if (!step.receive.empty()) {
                EXPECT_EQ(client.read_exact(step.receive.size()), step.receive);
            }
        }
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n");
    }
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(ResultRows, ValuesGoAsTheyAreAndLongRowsWhole) {
    const std::string long_value(20000, 'z');
    struct Case {
        const char *name;
        std::string query;
        std::string row;
    } cases[] = {
        {"empty value and NULL look the same", "SELECT '', NULL, 'a'",
         "\x03\x03"
         "a\x03\x06\x05"},
        {"a NUL byte ends the value", "SELECT CONCAT('a', CHAR(0), 'b'), 'c'",
         "a\x03"
         "c\x03\x06\x05"},
        {"a row far longer than a request", "SELECT REPEAT('z', 20000), 'end'",
         long_value + "\x03"
                      "end\x03\x06\x05"},
        {"the query text reaches the database unchanged", "select   'MiXed'  ",
         "MiXed\x03\x06\x05"},
    };
    LineClient client = logged_in();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.request(c.query), "BEGIN\r\n");
        EXPECT_EQ(client.request("READY"), "STRING\r\n");
        client.send("WAIT\r\n");
        EXPECT_EQ(client.read_exact(c.row.size()), c.row);
        EXPECT_EQ(client.request("OK"), "END\r\n");
        client.send("OK_END\r\n");
    }
    EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

TEST_P(ResultRows, FailedQueriesKeepTheSession) {
    LineClient client = logged_in();
    struct Case {
        std::string query;
        std::string reply;
        std::string trace;
    } cases[] = {
        {"SELECT * FROM no_such_table", "ERROR SELECT\r\n", "Sending ERROR SELECT\n"},
        {"SELECT", "ERROR SELECT\r\n", "Sending ERROR SELECT\n"},
        {"SHOW NOTHING", "ERROR SELECT\r\n", "Sending ERROR SELECT\n"},
        // Runs, but gives no result set to store.
        {"SELECT 7 INTO @seven", "ERROR STORE\r\n", "ERROR STORE\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const std::size_t mark = trace_mark();
        EXPECT_EQ(client.request(c.query), c.reply);
        EXPECT_EQ(trace_since(mark, "\n"), c.trace);
    }
    // The login and the session's variables are still there.
    EXPECT_EQ(client.request("SELECT @seven"), "BEGIN\r\n");
    EXPECT_EQ(client.request("READY"), "STRING\r\n");
    client.send("WAIT\r\n");
    EXPECT_EQ(client.read_exact(4), "7\x03\x06\x05");
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(ResultRows, AClientThatGoesAwayInTheDialogueEndsItsProcess) {
    struct Case {
        const char *name;
        std::vector<std::string> before;  // answers sent before the client closes
        const char *record;
    } cases[] = {
        {"while the server waits for READY", {}, "Error of call recv."},
        {"while the server waits for WAIT", {"READY"}, "Error of call recv."},
        {"while the server waits for OK", {"READY", "WAIT"}, "Error of call recv."},
        {"while the server waits for OK_END", {"READY", "WAIT", "OK"}, "Error of call recv."},
    };
    std::size_t records = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            LineClient client = logged_in();
            std::string script = "SELECT 1\r\n";
            for (const std::string &answer : c.before)
                script += answer + "\r\n";
            client.send(script);
            // Wait for the last reply, so the close meets the server waiting for the next line.
            const std::size_t expected =
                std::string("BEGIN\r\n").size() + (c.before.size() >= 1 ? 8 : 0) +
                (c.before.size() >= 2 ? 4 : 0) + (c.before.size() >= 3 ? 5 : 0);
            EXPECT_EQ(client.read_exact(expected).size(), expected);
        }
        const auto messages = wait_for_events(gateway(), ++records);
        ASSERT_EQ(messages.size(), records);
        EXPECT_EQ(messages.back(), c.record);
    }
    EXPECT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
}

TEST_P(ResultRows, ASendToAClientThatIsGoneIsRecordedNotASignal) {
    // The client sends many requests and resets the connection at once; the server meets the
    // reset at the send of some reply. Only if the server answered every request before the
    // reset arrived (a client paused between its send and its close) does it meet the reset in
    // a receive instead; then the attempt is repeated. Either way the process ends with a
    // record: a death by SIGPIPE would leave none.
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "HELLO\r\n";
    std::vector<std::string> messages;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        {
            LineClient client(gateway().port());
            client.send(many);
            client.reset();
        }
        messages = wait_for_events(gateway(), static_cast<std::size_t>(attempt));
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(attempt));
        ASSERT_TRUE(testing::wait_until([&] { return connection_processes().empty(); }));
        if (messages.back() == "Error of call send.")
            break;
        EXPECT_EQ(messages.back(), "Error of call recv.");
    }
    EXPECT_EQ(messages.back(), "Error of call send.");
    EXPECT_TRUE(gateway().running());
}

INSTANTIATE_TEST_SUITE_P(Builds, ResultRows, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
