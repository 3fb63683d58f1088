// The batched result dialogue end to end, in every build: only a client that asks for it with
// result_batches on gets it; the header names the columns; values of any bytes, NULL and the
// empty text cross intact; batches hold what was asked for, within the cap; the client can stop
// after any batch; failures and limits keep their replies.
#include <optional>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using Value = std::optional<std::string>;
using Values = std::vector<Value>;

// Ends with a newline so that a test can append more settings lines, such as `result_batch_rows =
// 7`, straight after it.
constexpr const char *kBatches = "result_batches = true\n";
constexpr const char *kAsk = "DBFERRY-FEATURES BATCHES";

// What a batched query got: the header, the rows batch by batch, and the line that ended it.
struct BatchedOutcome {
    std::string reply;  // the first line: "COLUMNS n\r\n", "ERROR SELECT\r\n" ...
    std::vector<std::pair<std::string, std::string>> columns;  // name, type
    std::vector<std::vector<Values>> batches;
    std::string last;  // "END\r\n", "ERROR STORE\r\n" ..., or "" after a stop
    int asked = 0;     // the MORE lines sent
};

// Takes the four bytes with the highest first: 00 00 01 02 gives 1 * 256 + 2 = 258. A longer text
// would shift its first bytes out of the 32 bits.
std::uint32_t length_at(const std::string &four) {
    std::uint32_t n = 0;
    // The cast to unsigned char matters from 0x80 up: where char is signed, a plain 0xff would
    // widen to -1 and set all the higher bits.
    for (const char c : four)
        n = n << 8 | static_cast<unsigned char>(c);
    return n;
}

// Reads one length-framed text; nullopt for the NULL length (or a short read, which the
// comparisons then show).
Value read_framed(LineClient &client) {
    const std::string length = client.read_exact(4);
    // 0xffffffff marks NULL and has no bytes after it. Length 0 is a real value, the empty text,
    // and must not end up here.
    if (length.size() != 4 || length_at(length) == 0xffffffff)
        return std::nullopt;
    // The value is taken by count and never searched for an end mark, so a CR LF, an END or a NUL
    // inside it is plain data.
    return client.read_exact(length_at(length));
}

// Runs `query`, asks for asks[i] rows for batch i (the last count for every batch after), and
// stops with `stop` after `batches` batches (never: read to the end).
BatchedOutcome run_batched(LineClient &client, std::string_view query, const std::vector<int> &asks,
                           int batches = -1, std::string_view stop = "STOP") {
    BatchedOutcome out;
    out.reply = client.request(query);
    if (!out.reply.starts_with("COLUMNS "))
        return out;
    const int fields = std::stoi(out.reply.substr(8));
    for (int i = 0; i < fields; ++i) {
        Value name = read_framed(client);
        Value type = read_framed(client);
        out.columns.emplace_back(name.value_or("?"), type.value_or("?"));
    }
    std::string line = client.read_line();
    while (line == "NEXT\r\n") {
        if (static_cast<int>(out.batches.size()) == batches) {
            client.send(std::string(stop) + "\r\n");
            return out;
        }
        const int ask = asks[std::min(static_cast<std::size_t>(out.asked), asks.size() - 1)];
        ++out.asked;
        line = client.request("MORE " + std::to_string(ask));
        if (line.starts_with("ROWS ")) {
            std::vector<Values> rows(static_cast<std::size_t>(std::stoi(line.substr(5))));
            for (Values &row : rows)
                for (int i = 0; i < fields; ++i)
                    row.push_back(read_framed(client));
            out.batches.push_back(std::move(rows));
            line = client.read_line();
        }
    }
    out.last = line;
    return out;
}

BatchedOutcome run_batched(LineClient &client, std::string_view query, int ask, int batches = -1,
                           std::string_view stop = "STOP") {
    return run_batched(client, query, std::vector<int>{ask}, batches, stop);
}

// The rows of each batch, and whether the first values of all of them count 1, 2, 3 ... (no
// row lost, doubled or out of order).
std::vector<std::size_t> batch_sizes(const BatchedOutcome &out, bool *in_order) {
    std::vector<std::size_t> sizes;
    long next = 1;
    *in_order = true;
    for (const auto &batch : out.batches) {
        sizes.push_back(batch.size());
        for (const Values &row : batch)
            *in_order = *in_order && !row.empty() && row[0] == std::to_string(next++);
    }
    return sizes;
}

class BatchResults : public GatewayTest {
  protected:
    // Starts a new gateway, so clients are made after this call and the event log counts from
    // here. nullopt is passed on as it is, which differs from an empty settings text.
    void restart_with(std::optional<std::string> settings) {
        GatewayOptions options;
        options.settings = std::move(settings);
        restart(std::move(options));
    }
    // A logged-in client that has asked for batches (the cap: `rows`).
    LineClient batched(int rows = 1000) {
        LineClient client = logged_in();
        // `rows` sets nothing; it must match the result_batch_rows the gateway was started with,
        // or 1000 when the settings leave it out.
        EXPECT_EQ(client.request(kAsk), "FEATURES_ON BATCHES:" + std::to_string(rows) + "\r\n");
        return client;
    }
    // The session answers as a fresh one would, in the batched dialogue.
    void expect_usable(LineClient &client) {
        // HELLO is no known request, so its fixed reply must be the very next line. Bytes left
        // over from an earlier dialogue would be read in its place.
        EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n") << "nothing else was sent";
        // This also shows that batches are still on for the session: in the stock dialogue the
        // first line would be BEGIN and `batches` would stay empty.
        const BatchedOutcome one = run_batched(client, "SELECT 1", 10);
        EXPECT_EQ(one.batches, (std::vector<std::vector<Values>>{{{Value("1")}}}));
        EXPECT_EQ(one.last, "END\r\n");
    }
};

TEST_P(BatchResults, OnlyAClientThatAsksWithTheSettingOnGetsBatches) {
    const struct {
        const char *name;
        std::optional<std::string> settings;
        const char *request;
        const char *reply;
        bool batched;
    } cases[] = {
        {"no settings", std::nullopt, kAsk, "WRONG_OPERATOR\r\n", false},
        {"setting off", "result_batches = false", kAsk, "WRONG_OPERATOR\r\n", false},
        {"setting on", kBatches, kAsk, "FEATURES_ON BATCHES:1000\r\n", true},
        {"any case", kBatches, "dbferry-features  batches", "FEATURES_ON BATCHES:1000\r\n", true},
        {"the cap", std::string(kBatches) + "result_batch_rows = 7", kAsk,
         "FEATURES_ON BATCHES:7\r\n", true},
        {"no feature asked", kBatches, "DBFERRY-FEATURES", "FEATURES_ON\r\n", false},
        {"an unknown feature", kBatches, "DBFERRY-FEATURES COMPRESS", "FEATURES_ON\r\n", false},
        {"the word alone is another", kBatches, "FEATURES BATCHES", "WRONG_OPERATOR\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        // Before the login, as a client asks right after connecting, and again after it.
        LineClient client(gateway().port());
        EXPECT_EQ(client.request(c.request), c.reply);
        EXPECT_EQ(client.request(login_request()), "CONNECTDB_OK\r\n");
        // The request was made before the login, so a COLUMNS reply here shows that the login
        // keeps the choice.
        if (c.batched) {
            const BatchedOutcome out = run_batched(client, "SELECT 1 AS one", 5);
            EXPECT_EQ(out.reply, "COLUMNS 1\r\n");
            EXPECT_EQ(out.last, "END\r\n");
        } else {
            // This is the stock dialogue's row: the value, 0x03 after the field, then 0x06 0x05
            // after the row.
            EXPECT_EQ(run_query(client, "SELECT 1").rows,
                      std::vector<std::string>{"1\x03\x06\x05"});
        }
        // Asking for nothing turns batches off again.
        if (c.batched) {
            EXPECT_EQ(client.request("DBFERRY-FEATURES"), "FEATURES_ON\r\n");
            EXPECT_EQ(run_query(client, "SELECT 1").rows,
                      std::vector<std::string>{"1\x03\x06\x05"});
        }
        // An unknown or refused feature request is answered to the client and leaves no record.
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(BatchResults, TheHeaderNamesEachColumnAndItsType) {
    restart_with(kBatches);
    LineClient client = batched();
    const BatchedOutcome out =
        run_batched(client,
                    "SELECT 1 AS n, 'x' AS t, CAST('x' AS BINARY(1)) AS b, NULL AS `with blank`, "
                    "1.5 AS d, CURDATE() AS day, 2 + 3",
                    10);
    EXPECT_EQ(out.reply, "COLUMNS 7\r\n");
    // A column without an alias is named by the text of its expression, as in "2 + 3". Names are
    // framed by length like values, so a blank in one does not split it.
    EXPECT_EQ(out.columns, (std::vector<std::pair<std::string, std::string>>{
                               {"n", "INT"},
                               {"t", "VARCHAR"},
                               {"b", "VARBINARY"},
                               {"with blank", "NULL"},
                               {"d", "DECIMAL"},
                               {"day", "DATE"},
                               {"2 + 3", "INT"},
                           }));
    EXPECT_EQ(out.last, "END\r\n");
}

TEST_P(BatchResults, EveryValueArrivesIntactAndNullIsNoEmptyText) {
    std::string every_byte;
    // The counter is an int because an unsigned char wraps from 255 to 0 and the loop would never
    // end.
    for (int c = 0; c < 256; ++c)
        every_byte += static_cast<char>(c);
    // Values with a NUL are built with an explicit length, since a plain literal would end at the
    // NUL. "a\x03" and "b" are separate literals because b is a hex digit and would join the
    // escape.
    const struct {
        const char *name;
        std::string expression;
        Value value;
    } cases[] = {
        {"every byte 0 to 255",
         "UNHEX('000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
         "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"
         "404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F"
         "606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F"
         "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
         "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"
         "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"
         "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF')",
         every_byte},
        {"a NUL inside", "CONCAT('a', CHAR(0), 'b')", std::string("a\0b", 3)},
        {"a NUL alone", "CHAR(0)", std::string(1, '\0')},
        {"the field end", "CONCAT('a', CHAR(3), 'b')",
         "a\x03"
         "b"},
        {"the row end", "CONCAT('a', CHAR(6), CHAR(5), 'b')",
         "a\x06\x05"
         "b"},
        {"CR LF and END", "CONCAT('x', CHAR(13), CHAR(10), 'END', CHAR(13), CHAR(10))",
         "x\r\nEND\r\n"},
        {"NULL", "NULL", std::nullopt},
        {"the empty text", "''", ""},
        {"1 MiB", "REPEAT('m', 1048576)", std::string(1 << 20, 'm')},
    };
    // The first settings keep the default buffering and the second stream the result, so both ways
    // of fetching rows carry the same values.
    for (const char *settings :
         {kBatches, "result_batches = true\nresult_buffering = \"stream\""}) {
        SCOPED_TRACE(settings);
        restart_with(settings);
        LineClient client = batched();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // Between two plain values, so that a value that spilled would show in its
            // neighbours.
            const BatchedOutcome out =
                run_batched(client, "SELECT 'l', " + c.expression + ", 'r'", 10);
            // This has to be an ASSERT, as the next line reads batches[0].
            ASSERT_EQ(out.batches.size(), 1u);
            // For the 1 MiB case the length in front is 00 10 00 00, which is 1048576, so a length
            // cut to 16 bits would arrive as 0.
            EXPECT_EQ(out.batches[0], (std::vector<Values>{{Value("l"), c.value, Value("r")}}));
            EXPECT_EQ(out.last, "END\r\n");
        }
        expect_usable(client);
    }
}

TEST_P(BatchResults, BatchesHoldTheRowsAskedForWithinTheCap) {
    const auto rows_to = [](int n) {
        std::vector<Values> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({Value(std::to_string(i))});
        return rows;
    };
    // Both ends count from 1 and are included: cut(6, 10) builds rows 1 to 10 and drops the first
    // five, leaving 6 to 10.
    const auto cut = [&](int from, int to) {
        std::vector<Values> all = rows_to(to);
        return std::vector<Values>(all.begin() + from - 1, all.end());
    };
    using Batches = std::vector<std::vector<Values>>;
    // With the cap at 5, asking for 3 gets 3, while asking for 1000 out of 12 rows gets 5, 5 and
    // 2. An empty result, or one that ends exactly with a batch, must not add a batch of no rows.
    const struct {
        const char *name;
        int rows;
        int ask;
        Batches batches;
    } cases[] = {
        {"no rows", 0, 3, {}},
        {"one row", 1, 3, {rows_to(1)}},
        {"exactly one batch", 3, 3, {rows_to(3)}},
        {"one more than a batch", 4, 3, {rows_to(3), cut(4, 4)}},
        {"one row at a time", 3, 1, {rows_to(1), cut(2, 2), cut(3, 3)}},
        {"more asked than the cap", 12, 1000, {rows_to(5), cut(6, 10), cut(11, 12)}},
    };
    for (const char *buffering : {"store", "stream"}) {
        SCOPED_TRACE(buffering);
        restart_with(std::string(kBatches) + "result_batch_rows = 5\nresult_buffering = \"" +
                     buffering + "\"");
        LineClient client = batched(5);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // seq_1_to_20 is a table of MariaDB's sequence engine. With `rows` = 0 the condition
            // matches nothing, yet the header must still come.
            const BatchedOutcome out = run_batched(
                client, "SELECT seq FROM seq_1_to_20 WHERE seq <= " + std::to_string(c.rows),
                c.ask);
            EXPECT_EQ(out.reply, "COLUMNS 1\r\n");
            EXPECT_EQ(out.batches, c.batches);
            EXPECT_EQ(out.last, "END\r\n");
        }
        expect_usable(client);
        EXPECT_EQ(gateway().event_log(), "");
    }
}

// A stop after the header or after any batch, by any answer but MORE, leaves the session
// ready; a streamed query is not left running.
TEST_P(BatchResults, TheClientCanStopAfterAnyBatch) {
    for (const char *buffering : {"store", "stream"}) {
        restart_with(std::string(kBatches) + "result_buffering = \"" + buffering + "\"");
        LineClient client = batched();
        // The query has four rows and is read one at a time, so a row is still left after the
        // third batch and there is something to stop at each point.
        for (int batches = 0; batches <= 3; ++batches) {
            // Only MORE in capitals with a positive number goes on; a lower-case word, a zero, a
            // missing or unreadable number and an empty line all count as a stop.
            for (const char *stop : {"STOP", "more 1", "MORE 0", "MORE", "MORE x", ""}) {
                SCOPED_TRACE(std::string(buffering) + ", after " + std::to_string(batches) +
                             " batches, '" + stop + "'");
                const BatchedOutcome out =
                    run_batched(client, "SELECT seq FROM seq_1_to_4", 1, batches, stop);
                EXPECT_EQ(out.batches.size(), static_cast<std::size_t>(batches));
                // An empty `last` shows that run_batched left through its stop and the result had
                // not ended before.
                EXPECT_EQ(out.last, "");
                // The same client goes through all 24 stops of a buffering mode, so rows of an
                // abandoned stream would spoil the following query.
                expect_usable(client);
            }
        }
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(BatchResults, AStreamedResultThatFailsMidwayEndsWithTheFailureReply) {
    // The first 2000 rows come at once; then the database stops the query at its time limit.
    const std::string query =
        "SELECT seq, IF(seq <= 2000, REPEAT('x', 100), SLEEP(5)) FROM seq_1_to_3000";
    const struct {
        const char *name;
        std::string settings;
        std::string limit;
        const char *reply;
        const char *last;
    } cases[] = {
        {"stored: no result", "result_buffering = \"store\"\nstatement_timeout = 1", "",
         "ERROR SELECT\r\n", ""},
        {"unset, so stored: no result", "statement_timeout = 1", "", "ERROR SELECT\r\n", ""},
        {"streamed: rows, then the failure", "result_buffering = \"stream\"\nstatement_timeout = 1",
         "", "COLUMNS 2\r\n", "ERROR SELECT\r\n"},
        {"streamed: the session's own limit", "result_buffering = \"stream\"",
         "SET max_statement_time = 1", "COLUMNS 2\r\n", "ERROR STORE\r\n"},
    };
    for (const auto &c : cases) {
        if (!c.limit.empty() && !build().session_statements)
            continue;
        SCOPED_TRACE(c.name);
        restart_with(std::string(kBatches) + c.settings);
        LineClient client = batched();
        if (!c.limit.empty()) {
            EXPECT_EQ(client.request(c.limit), execute_ok(build(), 0));
        }
        const BatchedOutcome out = run_batched(client, query, 700);
        EXPECT_EQ(out.reply, c.reply);
        std::size_t rows = 0;
        for (const auto &batch : out.batches)
            rows += batch.size();
        EXPECT_EQ(rows > 0, std::string(c.last) != "");
        EXPECT_LT(rows, 3000u);
        EXPECT_EQ(out.last, c.last);
        expect_usable(client);
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(BatchResults, ALimitCutsTheResultShortWithEndAndARecord) {
    // Each row is one length and one digit: 5 bytes.
    const struct {
        // The limits are inclusive and cut between rows: three rows take 15 bytes, so 15 lets them
        // all through, 14 stops after two rows (10 bytes), and 4 leaves no room even for the
        // first.
        const char *name;
        const char *settings;
        std::size_t rows;
        const char *record;
    } cases[] = {
        {"rows: within", "max_result_rows = 3", 3, nullptr},
        {"rows: past", "max_result_rows = 2", 2, "Result cut short by max_result_rows"},
        {"bytes: within", "max_result_bytes = 15", 3, nullptr},
        {"bytes: past", "max_result_bytes = 14", 2, "Result cut short by max_result_bytes"},
        {"bytes: the first row", "max_result_bytes = 4", 0, "Result cut short by max_result_bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(std::string(kBatches) + c.settings);
        LineClient client = batched();
        // Twice: after a cut the session is ready for the next request and cuts the same way.
        for (int round = 1; round <= 2; ++round) {
            // Batches of 2 split the three rows into 2 and 1, so a limit of 3 is seen to count
            // over the whole result and not per batch.
            const BatchedOutcome out = run_batched(client, "SELECT seq FROM seq_1_to_3", 2);
            std::size_t rows = 0;
            for (const auto &batch : out.batches)
                rows += batch.size();
            EXPECT_EQ(rows, c.rows);
            // A cut result ends like a complete one; the client is not told, and the record in the
            // event log is the sign of it.
            EXPECT_EQ(out.last, "END\r\n");
            EXPECT_EQ(client.request("HELLO"), "WRONG_OPERATOR\r\n") << "nothing else was sent";
        }
        if (c.record != nullptr) {
            const std::string record = std::string(c.record) + " from 127.0.0.1";
            // One record per round, so two equal ones; a cut that was recorded once per session
            // would fail here.
            EXPECT_EQ(wait_for_events(gateway(), 2), (std::vector<std::string>{record, record}));
        } else {
            EXPECT_EQ(gateway().event_log(), "");
        }
    }
}

// The next batch is read ahead of the client's MORE, for as many rows as it asked the last
// time: whatever it asks, each batch is cut where the dialogue has always cut it, and a limit
// the read-ahead meets ends the result at the batch that had room for the row it stopped.
TEST_P(BatchResults, ReadAheadBatchesEndWhereTheClientsAsksAndTheLimitsSay) {
    using Sizes = std::vector<std::size_t>;
    const struct {
        const char *name;
        const char *limit;
        std::vector<int> asks;
        Sizes sizes;
        int asked;  // MOREs: one more than the batches when the limit falls between two
        const char *record;
    } cases[] = {
        {"asks that change", "", {2, 5, 1, 5}, {2, 5, 1, 4}, 4, nullptr},
        {"over the cap, then one row", "", {9, 1}, {5, 1, 1, 1, 1, 1, 1, 1}, 8, nullptr},
        {"rows: no limit reached", "max_result_rows = 12", {5}, {5, 5, 2}, 3, nullptr},
        {"rows: the limit after a full batch",
         "max_result_rows = 5",
         {5},
         {5},
         2,
         "max_result_rows"},
        {"rows: the limit inside the batch read ahead",
         "max_result_rows = 7",
         {5},
         {5, 2},
         2,
         "max_result_rows"},
        {"rows: the limit behind a batch asked smaller",
         "max_result_rows = 7",
         {2, 5},
         {2, 5},
         3,
         "max_result_rows"},
        // Rows 1 to 9 are 5 bytes (a length and one digit): the fifth would make 25.
        {"bytes: the limit inside a batch",
         "max_result_bytes = 23",
         {5},
         {4},
         1,
         "max_result_bytes"},
    };
    for (const char *buffering : {"store", "stream"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(buffering) + ": " + c.name);
            restart_with(std::string(kBatches) + "result_batch_rows = 5\nresult_buffering = \"" +
                         buffering + "\"\n" + c.limit);
            LineClient client = batched(5);
            const BatchedOutcome out = run_batched(client, "SELECT seq FROM seq_1_to_12", c.asks);
            bool in_order = false;
            EXPECT_EQ(batch_sizes(out, &in_order), c.sizes);
            EXPECT_TRUE(in_order);
            EXPECT_EQ(out.asked, c.asked);
            EXPECT_EQ(out.last, "END\r\n");
            expect_usable(client);
            if (c.record != nullptr) {
                EXPECT_EQ(wait_for_events(gateway(), 1),
                          std::vector<std::string>{std::string("Result cut short by ") + c.record +
                                                   " from 127.0.0.1"});
            } else {
                EXPECT_EQ(gateway().event_log(), "");
            }
        }
    }
}

// The database fails a streamed query while the batch before is still on its way (half a MiB,
// more than the socket takes at once): the rows before the failure all arrive, whole and in
// order, then the failure reply, and the connection goes on.
TEST_P(BatchResults, AFailureMetWhileABatchIsOnTheWireFollowsTheRowsBeforeIt) {
    restart_with(std::string(kBatches) + "result_buffering = \"stream\"\nstatement_timeout = 1");
    const std::string query =
        "SELECT seq, IF(seq <= 2000, REPEAT('x', 500), SLEEP(5)) FROM seq_1_to_3000";
    LineClient client = batched();
    const BatchedOutcome out = run_batched(client, query, 1000);
    EXPECT_EQ(out.reply, "COLUMNS 2\r\n");
    bool in_order = false;
    EXPECT_EQ(batch_sizes(out, &in_order), (std::vector<std::size_t>{1000, 1000}));
    EXPECT_TRUE(in_order);
    for (const auto &batch : out.batches)
        for (const Values &row : batch)
            ASSERT_EQ(row.at(1), std::string(500, 'x'));
    EXPECT_EQ(out.last, "ERROR SELECT\r\n");
    expect_usable(client);
    EXPECT_EQ(gateway().event_log(), "");
}

// A client that goes away while the next batch is read ahead (after the header, or right after
// its MORE, with an orderly close or a reset) ends its own connection process with one record,
// and the gateway goes on serving.
TEST_P(BatchResults, AClientThatGoesAwayWhileABatchIsReadAheadEndsOnlyItsSession) {
    restart_with(kBatches);
    const struct {
        const char *name;
        const char *send;
        bool reset;
    } cases[] = {
        {"after the header", "", false},
        {"after its MORE", "MORE 1000\r\n", false},
        {"a reset after its MORE", "MORE 1000\r\n", true},
    };
    std::size_t records = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            LineClient client = batched();
            EXPECT_EQ(client.request("SELECT seq, REPEAT('x', 500) FROM seq_1_to_100000"),
                      "COLUMNS 2\r\n");
            client.send(c.send);
            if (c.reset)
                client.reset();
        }
        const std::vector<std::string> events = wait_for_events(gateway(), ++records);
        ASSERT_EQ(events.size(), records) << ::testing::PrintToString(events);
        EXPECT_TRUE(events.back() == "Error of call recv." ||
                    events.back() == "Error of call send.")
            << events.back();
        LineClient next = batched();
        expect_usable(next);
        EXPECT_EQ(next.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
}

// A stop that comes while the next batch is read ahead, after the header or after a batch of a
// large streamed result, ends the result as ever: nothing more for it, the session ready.
TEST_P(BatchResults, AStopWhileABatchIsReadAheadLeavesTheSessionReady) {
    restart_with(kBatches);
    LineClient client = batched();
    for (int batches = 0; batches <= 1; ++batches) {
        SCOPED_TRACE(batches);
        const BatchedOutcome out =
            run_batched(client, "SELECT seq, REPEAT('x', 500) FROM seq_1_to_20000", 1000, batches);
        EXPECT_EQ(out.batches.size(), static_cast<std::size_t>(batches));
        EXPECT_EQ(out.last, "");
        expect_usable(client);
    }
    EXPECT_EQ(gateway().event_log(), "");
}

TEST_P(BatchResults, StatementsAndQueryFailuresAnswerAsInTheStockDialogue) {
    restart_with(kBatches);
    LineClient before(gateway().port());
    EXPECT_EQ(before.request(kAsk), "FEATURES_ON BATCHES:1000\r\n");
    // Batches can be asked for without a login, but a query still needs one and fails with the
    // stock reply instead of a header.
    EXPECT_EQ(before.request("SELECT 1"), "ERROR SELECT\r\n") << "no login yet";
    LineClient client = batched();
    const std::string t = fresh_table("stmt", "id INT");
    EXPECT_EQ(client.request("INSERT INTO " + t + " VALUES (1), (2)"), execute_ok(build(), 2));
    EXPECT_EQ(client.request("SELECT * FROM nowhere"), "ERROR SELECT\r\n");
    // SELECT ... INTO runs but returns no result set, so there are no columns to announce and the
    // reply is ERROR STORE, not COLUMNS.
    EXPECT_EQ(client.request("SELECT 1 INTO @x"), "ERROR STORE\r\n");
    EXPECT_EQ(client.request("drop database x"), "Cannot drop database\r\n");
    // After the statement and the three failures the session must still be in the batched
    // dialogue.
    expect_usable(client);
}

// Each test runs once for every entry of builds_and_pool(), with the build at hand as its
// parameter.
INSTANTIATE_TEST_SUITE_P(Builds, BatchResults, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
