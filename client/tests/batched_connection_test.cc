// The client library's batched results against the real gateway builds and a private MariaDB:
// asked for at login and used when offered (column names, NULL, every byte intact, rows in
// order across batches, early stops, a failure in the middle), and the silent fall back to the
// stock dialogue where the gateway does not offer it or the client does not ask.
#include <dbferry/client.hpp>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway_env.h"

namespace dbferry::client_test {
namespace {

using client::Connection;
using client::Errc;
using client::Row;

using Value = std::optional<std::string>;
using Values = std::vector<Value>;

// Runs queries through a restarted gateway and compares the rows with what was selected, with and
// without batches. Each test first restarts the gateway with its settings, then logs in, as the
// choice between batches and the stock dialogue is checked right after login. values_of() collects
// rows as optional strings, so that NULL and the empty text stay apart in the comparisons. The cap
// of three rows here makes even short results span several batches.
constexpr const char *kBatches = "result_batches = true\nresult_batch_rows = 3\n";

// Every row of a query with NULL as std::nullopt, or the error that ended it (the rows before
// it in `rows`).
client::Status values_of(Connection &c, std::string_view query, std::vector<Values> &rows) {
    // The fields are copied into strings because value() gives views into the row's own buffer.
    // Returning true asks for the next row.
    return c.query(query, [&](const Row &row) {
        Values values;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto value = row.value(i);
            values.push_back(value ? Value(std::string(*value)) : std::nullopt);
        }
        rows.push_back(std::move(values));
        return true;
    });
}

class BatchedConnection : public ClientGatewayTest {};

TEST_P(BatchedConnection, TheClientUsesBatchesWhereOfferedAndFallsBackSilently) {
    const std::string t = fresh_table("fallback", "id INT, name VARCHAR(20)",
                                      "INSERT INTO $T VALUES (1, 'x'), (2, NULL)");
    const std::string query = "SELECT id, name FROM " + t + " ORDER BY id";
    const struct {
        const char *name;
        std::optional<std::string> settings;
        bool ask;
        bool batched;
    } cases[] = {
        {"offered and asked for", kBatches, true, true},
        {"offered, the client refuses", kBatches, false, false},
        {"no settings", std::nullopt, true, false},
        {"the setting off", "result_batches = false", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings);
        client::Options options;
        options.batches = c.ask;
        Connection conn = logged_in_with(options);
        EXPECT_EQ(conn.batched(), c.batched);
        auto stream = conn.open_query(query);
        ASSERT_TRUE(stream) << stream.error().message;
        EXPECT_EQ(stream->columns(),
                  c.batched ? (std::vector<client::Column>{{"id", "INT"}, {"name", "VARCHAR"}})
                            : std::vector<client::Column>{});
        std::vector<Values> rows;
        for (const Row &row : *stream) {
            rows.push_back({});
            for (std::size_t i = 0; i < row.size(); ++i)
                rows.back().push_back(row.value(i) ? Value(std::string(*row.value(i)))
                                                   : std::nullopt);
        }
        ASSERT_TRUE(stream->status()) << stream->status().error().message;
        // Only batches tell NULL from the empty text.
        EXPECT_EQ(rows, (std::vector<Values>{{Value("1"), Value("x")},
                                             {Value("2"), c.batched ? std::nullopt : Value("")}}));
        auto done = conn.execute("UPDATE " + t + " SET name = 'y' WHERE id = 0");
        EXPECT_TRUE(done) << done.error().message;
        EXPECT_EQ(gateway().event_log(), "");
    }
}

TEST_P(BatchedConnection, ValuesOfAnyBytesCrossIntact) {
    restart_with(kBatches);
    Connection conn = logged_in_with({});
    ASSERT_TRUE(conn.batched());
    std::vector<Values> rows;
    // The values hold NUL and the bytes 3, 6 and 5, which mark the ends of fields and rows in the
    // stock dialogue, so a client that looked for them would cut here. The empty text next to NULL
    // shows that the two are told apart, and the last value is 1 MiB long.
    const client::Status s =
        values_of(conn,
                  "SELECT CONCAT('a', CHAR(0), 'b'), CONCAT('a', CHAR(3), 'b'), "
                  "CONCAT(CHAR(6), CHAR(5)), '', NULL, REPEAT('m', 1048576)",
                  rows);
    ASSERT_TRUE(s) << s.error().message;
    // The explicit length 3 keeps the part after the NUL. The literal with \x03 is split because
    // "\x03b" would be read as one longer hex escape.
    EXPECT_EQ(rows,
              (std::vector<Values>{{std::string("a\0b", 3),
                                    "a\x03"
                                    "b",
                                    "\x06\x05", "", std::nullopt, std::string(1 << 20, 'm')}}));
}

TEST_P(BatchedConnection, RowsCrossBatchesInOrderAndAStopAnywhereLeavesTheConnectionReady) {
    for (const char *buffering : {"store", "stream"}) {
        restart_with(std::string(kBatches) + "result_buffering = \"" + buffering + "\"");
        client::Options options;
        options.batch_rows = 2;  // below the gateway's cap of 3
        Connection conn = logged_in_with(options);
        // At two rows a batch, the counts from 0 to 7 cover an empty result, full last batches and
        // half-filled ones: 7 rows make 2, 2, 2 and 1.
        for (int rows = 0; rows <= 7; ++rows) {
            SCOPED_TRACE(std::string(buffering) + ", " + std::to_string(rows) + " rows");
            const std::string query =
                "SELECT seq FROM seq_1_to_10 WHERE seq <= " + std::to_string(rows);
            std::vector<Values> all;
            ASSERT_TRUE(values_of(conn, query, all));
            ASSERT_EQ(all.size(), static_cast<std::size_t>(rows));
            for (int i = 0; i < rows; ++i)
                EXPECT_EQ(all[static_cast<std::size_t>(i)], Values{std::to_string(i + 1)});
            // Stopped after each row in turn, then a statement and a query as usual.
            for (int stop = 1; stop <= rows; ++stop) {
                int seen = 0;
                // With `stop` at 3 the callback returns true, true and false, so it sees three
                // rows. Stopping is no error, also when it falls on the last row.
                ASSERT_TRUE(conn.query(query, [&](const Row &) { return ++seen < stop; }));
                EXPECT_EQ(seen, stop);
                auto done = conn.execute("DO 1");
                // A refusal with this code is the expected answer to "DO 1". Getting it shows that
                // the reply belongs to this statement and not to rows left over from the stopped
                // query.
                EXPECT_EQ(done ? Errc{} : done.error().code, Errc::unknown_operator);
                std::vector<Values> one;
                ASSERT_TRUE(values_of(conn, "SELECT 1", one));
                EXPECT_EQ(one, std::vector<Values>{{Value("1")}});
            }
        }
    }
}

// The rows a stream hands out view the bytes they arrived in, in batches and in the stock
// dialogue alike; a copy owns its values (NULL included), so it outlives the batch or the row,
// the stream and the next query, and a change to a copy leaves the row it came from alone.
TEST_P(BatchedConnection, ACopyOfARowOwnsItsValues) {
    restart_with(kBatches);
    for (const bool batches : {true, false}) {
        SCOPED_TRACE(batches ? "batched" : "stock");
        client::Options options;
        options.batches = batches;
        Connection conn = logged_in_with(options);
        ASSERT_EQ(conn.batched(), batches);
        const std::string query =
            "SELECT seq, IF(seq % 2 = 0, NULL, REPEAT(CHAR(64 + seq), seq)) FROM seq_1_to_10";
        std::vector<Row> kept;
        {
            auto stream = conn.open_query(query);
            ASSERT_TRUE(stream) << stream.error().message;
            for (const Row &row : *stream) {
                kept.push_back(row);
                Row changed = row;
                changed.push_back("more");
                EXPECT_EQ(changed.size(), 3u);
                EXPECT_EQ(row.size(), 2u);
                Row assigned;
                assigned = row;
                EXPECT_EQ(assigned.to_strings(), row.to_strings());
            }
            ASSERT_TRUE(stream->status()) << stream->status().error().message;
        }
        std::vector<Values> again;
        ASSERT_TRUE(values_of(conn, "SELECT 'other', 'bytes'", again));
        ASSERT_EQ(kept.size(), 10u);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const int seq = static_cast<int>(i) + 1;
            SCOPED_TRACE(seq);
            EXPECT_EQ(kept[i][0], std::to_string(seq));
            if (seq % 2 == 0) {
                // Only batches tell NULL from the empty text.
                EXPECT_EQ(kept[i].is_null(1), batches);
                EXPECT_EQ(kept[i][1], "");
            } else {
                EXPECT_EQ(kept[i].value(1),
                          std::string(static_cast<std::size_t>(seq), static_cast<char>(64 + seq)));
            }
        }
    }
}

TEST_P(BatchedConnection, AFailureInTheMiddleEndsTheStreamWithItsKindAfterTheRowsBeforeIt) {
    // Rows up to 2000 come at once; row 2001 is the first to call SLEEP(5), which runs into the
    // statement timeout. Streaming lets the earlier rows out before that.
    restart_with("result_batches = true\nresult_buffering = \"stream\"\nstatement_timeout = 1");
    Connection conn = logged_in_with({});
    std::vector<Values> rows;
    const client::Status s =
        values_of(conn, "SELECT seq, IF(seq <= 2000, 'x', SLEEP(5)) FROM seq_1_to_3000", rows);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, Errc::query_failed);
    // How many rows arrive before the failure depends on the batching, so only the bounds and the
    // first row are checked.
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 3000u);
    EXPECT_EQ(rows.front(), (Values{Value("1"), Value("x")}));
    std::vector<Values> one;
    ASSERT_TRUE(values_of(conn, "SELECT 1", one)) << "the connection is ready";
    EXPECT_EQ(one, std::vector<Values>{{Value("1")}});
}

INSTANTIATE_TEST_SUITE_P(Builds, BatchedConnection, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::client_test
