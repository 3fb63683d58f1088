// The client against a scripted stand-in gateway, for what a real gateway never does: unexpected
// bytes, silence, a connection cut in the middle of a row; and the exact answers the client
// gives in the result dialogue, which the real gateway does not check word for word.
#include <dbferry/client.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include "scripted_peer.h"
#include "socket.h"

namespace dbferry::client {
namespace {

using ::testing::ElementsAre;
using testing::PeerSide;
using testing::ScriptedPeer;

// Drives a real client `Connection` against a peer that follows a fixed script, and checks error
// codes, the state of the connection and the exact words sent. Each script is a lambda that reads
// the client's lines and sends chosen bytes in step with them, while the test body makes the
// matching client calls. `Session` starts the peer, connects and logs in, so its script begins at
// the first request; tests about the socket, the login or the logout on destruction set up the
// peer themselves. `connect_to` limits a row to 1000 bytes, which the endless-row case relies on.
Connection connect_to(const ScriptedPeer &peer, std::chrono::milliseconds timeout) {
    Options options;
    options.timeout = timeout;
    options.max_row_bytes = 1000;
    auto c = Connection::connect("127.0.0.1", peer.port(), options);
    if (!c)
        throw std::runtime_error(c.error().message);
    return std::move(*c);
}

// Connected and logged in to a peer that runs `script` after the login.
struct Session {
    // Throws when the connection or the login fails, so a test body never runs with a half-made
    // session.
    explicit Session(std::function<void(PeerSide &)> script,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : peer([script = std::move(script)](PeerSide &side) {
              // Takes up the login line and its answer; the first `side.line()` in `script` is
              // therefore the client's first request.
              side.accept_login();
              script(side);
          }),
          connection(connect_to(peer, timeout)) {
        const Status s = connection.login({"db", "ann", "pw", "shop"});
        if (!s)
            throw std::runtime_error(s.error().message);
    }
    // The order of these two members matters: the peer must exist before `connection` can use its
    // port, and it is destroyed after it, so the client's end is gone by the time the peer is torn
    // down.
    ScriptedPeer peer;
    Connection connection;
};

template <typename T>
Errc code_of(const Result<T> &r) {
    // Success becomes `Errc{}`, so a test can compare good and bad outcomes with one value; no
    // real error may share it.
    return r ? Errc{} : r.error().code;
}

TEST(PeerSocket, SmallLinesGoOutAtOnce) {
    // The gateway never answers OK_END: with Nagle's algorithm on, the next request would wait
    // for the peer's delayed acknowledgement of it.
    ScriptedPeer peer([](PeerSide &side) { side.sees_close(); });
    // Goes below `Connection` to get at the descriptor, whose options the test has to read.
    auto socket = detail::connect_tcp("127.0.0.1", peer.port(), std::chrono::seconds(5));
    ASSERT_TRUE(socket) << socket.error().message;
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(::getsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    // Only zero means off; the value for on need not be 1.
    EXPECT_NE(nodelay, 0);
}

TEST(PeerFaults, UnexpectedBytesAreAProtocolViolationAndCloseTheConnection) {
    struct Case {
        std::string what;
        std::string reply;  // the peer's answer to the client's request
        bool query;         // the request is a query (else a statement)
    };
    // `BEGIN` is a good reply to a query but not to a statement, so the client has to judge a
    // reply by what it asked. The 5000 bytes hold no line end: the client must give up on length,
    // since waiting for the end would give `timed_out` instead.
    const Case cases[] = {
        {"unknown statement reply", "EXECUTE_MAYBE\r\n", false},
        {"query reply to a statement", "BEGIN\r\n", false},
        {"unknown query reply", "ROWS FOLLOW\r\n", true},
        {"a line longer than any reply", std::string(5000, 'x'), false},
    };
    for (const Case &k : cases) {
        // A fault closes the connection, so each case needs its own session. The script refers to
        // `k`, which outlives `s` because the session ends with the loop body.
        Session s([&](PeerSide &side) {
            side.line();
            side.send(k.reply);
            side.sees_close();
        });
        Errc code{};
        if (k.query) {
            code = code_of(s.connection.open_query("SELECT 1"));
        } else {
            code = code_of(s.connection.execute("DELETE FROM t"));
        }
        EXPECT_EQ(code, Errc::protocol_violation) << k.what;
        EXPECT_FALSE(s.connection.is_open()) << k.what;
    }
}

TEST(PeerFaults, UnexpectedBytesInsideTheResultDialogue) {
    struct Case {
        std::string what;
        // The client's lines are READY, then WAIT before a row, then OK after it, so the position
        // in this list decides which step the fault hits.
        std::vector<std::string> sends;  // after READY, in turn after each of the client's lines
        std::size_t rows;                // rows passed on before the fault
    };
    // In the row data `\x03` ends a field and `\x06\x05` ends a row. The 2000 bytes without a row
    // end pass the limit of 1000 set in `connect_to`. In the third case READY brings `STRING`,
    // WAIT brings a whole row and OK brings `ENDE`, so one row is counted before the fault.
    const Case cases[] = {
        {"a word in place of STRING", {"HELLO\r\n"}, 0},
        {"a row that never ends", {"STRING\r\n", std::string(2000, 'r')}, 0},
        {"a word in place of STRING after a row", {"STRING\r\n", "1\x03\x06\x05", "ENDE\r\n"}, 1},
        // A value holding the row end: what follows it is no part of the dialogue, and the
        // shortened row is not passed on.
        {"bytes after a row end",
         {"STRING\r\n",
          "1\x03a\x06\x05"
          "b\x03\x06\x05"},
         0},
        {"bytes after a row end, in a later send",
         {"STRING\r\n", "1\x03a\x06\x05", "b\x03\x06\x05STRING\r\n"},
         1},
    };
    for (const Case &k : cases) {
        Session s([&](PeerSide &side) {
            side.line();
            side.send("BEGIN\r\n");
            for (const std::string &bytes : k.sends) {
                side.line();
                side.send(bytes);
            }
            side.sees_close();
        });
        std::size_t rows = 0;
        Status status = s.connection.query("SELECT 1", [&](const Row &) {
            ++rows;
            return true;
        });
        ASSERT_FALSE(status) << k.what;
        EXPECT_EQ(status.error().code, Errc::protocol_violation) << k.what;
        // Rows that were complete before the fault still reach the callback; the faulty one must
        // not.
        EXPECT_EQ(rows, k.rows) << k.what;
        EXPECT_FALSE(s.connection.is_open()) << k.what;
    }
}

TEST(PeerFaults, BytesAfterAReplyAreFoundBeforeTheNextRequestIsSent) {
    Session s([](PeerSide &side) {
        side.line();
        // Both replies go out in one send, so the surplus one follows directly on the reply that
        // the client reads.
        side.send("EXECUTE_OK,1\r\nEXECUTE_OK,2\r\n");
        side.sees_close();
    });
    auto first = s.connection.execute("DELETE FROM t");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->affected_rows, 1);
    // If the leftover `EXECUTE_OK,2` were taken as the answer to this request, every later reply
    // would be matched with the wrong statement.
    EXPECT_EQ(code_of(s.connection.execute("DELETE FROM u")), Errc::protocol_violation);
    // The second request was never sent.
    EXPECT_THAT(s.peer.finish(), ElementsAre(::testing::StartsWith("CONNECTDB "), "DELETE FROM t"));
}

TEST(PeerFaults, AConnectionCutInTheMiddleOfARowIsConnectionLost) {
    Session s([](PeerSide &side) {
        side.line();
        side.send("BEGIN\r\n");
        side.line();
        side.send("STRING\r\n");
        side.line();
        // The script returns here without waiting for the client to close, so the peer's side ends
        // first. Field `1` is complete but the row is not, and `seen` must stay empty.
        side.send("1\x03half a va");
    });
    std::vector<std::string> seen;
    Status status = s.connection.query("SELECT 1", [&](const Row &row) {
        seen.emplace_back(row[0]);
        return true;
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, Errc::connection_lost);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(s.connection.is_open());
}

TEST(PeerFaults, SilenceRunsIntoTheConfiguredTimeOut) {
    // Silence is tried at two points: before any reply to the query, and inside a row after its
    // first field.
    for (bool in_row : {false, true}) {
        Session s(
            [&](PeerSide &side) {
                side.line();
                if (in_row) {
                    side.send("BEGIN\r\n");
                    side.line();
                    side.send("STRING\r\n");
                    side.line();
                    side.send("1\x03");  // and nothing more
                }
                side.sees_close();
            },
            std::chrono::milliseconds(200));
        Status status = s.connection.query("SELECT 1", [](const Row &) { return true; });
        ASSERT_FALSE(status) << in_row;
        EXPECT_EQ(status.error().code, Errc::timed_out) << in_row;
        EXPECT_FALSE(s.connection.is_open());
    }
}

TEST(PeerFaults, ADeadlineBoundsTheWholeReplyNotEachWait) {
    // The peer sends its reply a byte at a time: with 100 ms between bytes no single wait comes
    // near the time-out, but the whole reply takes 1.3 s.
    struct Case {
        std::string what;
        bool row;                       // the dripped bytes are a row, else a reply line
        std::chrono::milliseconds gap;  // between two bytes
        std::chrono::milliseconds timeout;
        Errc error;  // Errc{} when the reply arrives in time
    };
    using std::chrono::milliseconds;
    // Both dripped replies are 14 bytes long. At 100 ms a byte, the limit of 400 ms passes after
    // about four of them; at 20 ms a byte, the whole takes about 0.28 s, far within 10 s.
    const Case cases[] = {
        {"reply line", false, milliseconds(100), milliseconds(400), Errc::timed_out},
        {"row", true, milliseconds(100), milliseconds(400), Errc::timed_out},
        {"reply line in time", false, milliseconds(20), milliseconds(10000), Errc{}},
        {"row in time", true, milliseconds(20), milliseconds(10000), Errc{}},
    };
    for (const Case &k : cases) {
        auto drip = [&](PeerSide &side, std::string_view bytes) {
            for (char c : bytes) {
                std::this_thread::sleep_for(k.gap);
                // A failed send means the client has already given up and closed, so the remaining
                // bytes are pointless.
                if (!side.send(std::string_view(&c, 1)))
                    return;
            }
        };
        Session s(
            [&](PeerSide &side) {
                side.line();
                if (!k.row) {
                    drip(side, "EXECUTE_OK,1\r\n");
                    side.sees_close();
                    return;
                }
                side.send("BEGIN\r\n");
                side.line();
                side.send("STRING\r\n");
                side.line();
                // The literal is split because a hex escape takes in all hex digits that follow:
                // in one piece, `\x03` and the `6` would be read as a single escape.
                drip(side,
                     "12345\x03"
                     "67890\x03\x06\x05");
                side.line();
                side.send("END\r\n");
                side.sees_close();
            },
            k.timeout);
        Errc code{};
        if (k.row) {
            code = code_of(s.connection.query("SELECT 1", [](const Row &) { return true; }));
        } else {
            code = code_of(s.connection.execute("DELETE FROM t"));
        }
        EXPECT_EQ(code, k.error) << k.what;
        // The connection survives only a reply that came in time. After a time-out the rest of the
        // reply could still arrive and be mistaken for the next one.
        EXPECT_EQ(s.connection.is_open(), k.error == Errc{}) << k.what;
    }
}

TEST(PeerDialogue, ARowEndedWithoutAFieldEndIsReadWithItsLastField) {
    Session s([](PeerSide &side) {
        side.line();
        side.send("BEGIN\r\n");
        // The first row ends without a field end after `x`, which still counts as a field. In the
        // second, the field end just before the row end adds no empty field, so the row is `2`
        // alone. In the third, two field ends in a row give an empty middle field.
        for (const char *row : {"1\x03x\x06\x05", "2\x03\x06\x05", "3\x03\x03z\x06\x05"}) {
            side.line();
            side.send("STRING\r\n");
            side.line();
            side.send(row);
        }
        side.line();
        side.send("END\r\n");
        side.line();
        side.sees_close();
    });
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(s.connection.query("SELECT id, name FROM item", [&](const Row &row) {
        rows.push_back(row.to_strings());
        return true;
    }));
    EXPECT_THAT(rows,
                ElementsAre(ElementsAre("1", "x"), ElementsAre("2"), ElementsAre("3", "", "z")));
    EXPECT_TRUE(s.connection.is_open());
}

TEST(PeerDialogue, TheClientAnswersEveryStepWithTheExpectedWord) {
    Session s([](PeerSide &side) {
        side.line();  // the query
        side.send("BEGIN\r\n");
        // Here every field has its own end, so `2\x03\x03\x06\x05` is two fields, `2` and an empty
        // one.
        for (const char *row : {"1\x03x\x03\x06\x05", "2\x03\x03\x06\x05"}) {
            side.line();  // READY or OK
            side.send("STRING\r\n");
            side.line();  // WAIT
            side.send(row);
        }
        side.line();  // OK
        side.send("END\r\n");
        side.line();  // OK_END
        side.line();  // DISCONNECTDB
        side.send("DISCONNECTDB_OK\r\n");
        side.sees_close();
    });
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(s.connection.query("SELECT id, name FROM item", [&](const Row &row) {
        rows.push_back(row.to_strings());
        return true;
    }));
    EXPECT_THAT(rows, ElementsAre(ElementsAre("1", "x"), ElementsAre("2", "")));
    EXPECT_TRUE(s.connection.logout());
    // The OK after the last row is answered by `END` instead of `STRING`, and OK_END gets no
    // answer, so DISCONNECTDB follows it directly.
    EXPECT_THAT(s.peer.finish(),
                ElementsAre("CONNECTDB db ann pw shop", "SELECT id, name FROM item", "READY",
                            "WAIT", "OK", "WAIT", "OK", "OK_END", "DISCONNECTDB"));
}

TEST(PeerDialogue, AStopIsOneWordOtherThanTheExpectedAndNothingMore) {
    // Stopped in place of READY, and in place of OK after a row; then a statement follows.
    for (int rows_read : {0, 1}) {
        Session s([&](PeerSide &side) {
            side.line();
            side.send("BEGIN\r\n");
            if (rows_read == 1) {
                side.line();
                side.send("STRING\r\n");
                side.line();
                side.send("1\x03\x06\x05");
            }
            side.line();  // the stop
            side.line();  // the next request
            side.send("EXECUTE_OK,0\r\n");
            side.sees_close();
        });
        auto stream = s.connection.open_query("SELECT 1");
        ASSERT_TRUE(stream);
        if (rows_read == 1) {
            // Takes the only row, so that the stop falls where OK is due. The client may send that
            // OK only when a further row is asked for; sent with this one, it would stand where
            // the script expects the stop.
            ASSERT_TRUE(*stream->next());
        }
        EXPECT_TRUE(stream->stop());
        EXPECT_TRUE(s.connection.execute("DELETE FROM t"));
        s.connection.close();
        const std::vector<std::string> lines = s.peer.finish();
        // Without a row the lines are login, query, stop and statement; with one, READY and WAIT
        // come in between, making six. The stop is second to last in both, and this check keeps
        // the index below in range.
        ASSERT_GE(lines.size(), 4u);
        const std::string stop = lines[lines.size() - 2];
        // The test does not fix which word is sent, only that it is none the gateway would take as
        // a request to go on.
        EXPECT_NE(stop, rows_read == 0 ? "READY" : "OK");
        EXPECT_NE(stop, "WAIT");
        EXPECT_EQ(lines.back(), "DELETE FROM t");
    }
}

TEST(PeerDialogue, ADroppedConnectionObjectLogsOut) {
    ScriptedPeer peer([](PeerSide &side) {
        side.accept_login();
        side.line();
        side.send("DISCONNECTDB_OK\r\n");
        side.sees_close();
    });
    {
        // The inner scope destroys the connection before `finish()` collects the lines; no
        // explicit logout is made.
        Connection c = connect_to(peer, std::chrono::seconds(5));
        ASSERT_TRUE(c.login({"db", "ann", "pw", "shop"}));
    }
    EXPECT_THAT(peer.finish(), ElementsAre(::testing::StartsWith("CONNECTDB "), "DISCONNECTDB"));
}

TEST(PeerDialogue, ARefusedLoginIsLoginRefused) {
    // `Session` cannot be used here, because its constructor throws when the login fails.
    ScriptedPeer peer([](PeerSide &side) {
        side.line();
        side.send("CONNECTDB_NO\r\n");
    });
    Connection c = connect_to(peer, std::chrono::seconds(5));
    const Status s = c.login({"db", "ann", "Zq9-secret", "shop"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, Errc::login_refused);
    // The password is an unusual string, so finding it in the message could only mean that the
    // login data leaked into it.
    EXPECT_EQ(s.error().message.find("Zq9-secret"), std::string::npos);
    EXPECT_FALSE(c.is_open());
}

// A 4-byte big-endian length, as a batched value is framed.
std::string framed_length(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// A peer that offers batches and answers the query with `reply` (sent in pieces of 64 KiB), then
// waits for the client to close.
ScriptedPeer hostile_peer(std::string reply) {
    return ScriptedPeer([reply = std::move(reply)](PeerSide &side) {
        side.features_reply = "FEATURES_ON BATCHES:1000";
        side.accept_login();
        side.line();
        for (std::size_t at = 0; at < reply.size(); at += 65536) {
            if (!side.send(std::string_view(reply).substr(at, 65536)))
                return;
        }
        side.sees_close();
    });
}

// A gateway can make a result cost memory without sending value bytes: many columns, or many
// empty values, cost the client far more than their wire bytes. Both are bounded before they
// are kept.
TEST(PeerFaults, ColumnsAndEmptyValuesAreBoundedLikeValueBytes) {
    std::string two_column_header = "COLUMNS 2\r\n";
    for (const char *text : {"a", "INT", "b", "INT"})
        two_column_header += framed_length(std::strlen(text)) + text;
    two_column_header += "NEXT\r\n";
    std::string wide_row_of_empties = "COLUMNS 100\r\n";
    for (int i = 0; i < 200; ++i)
        wide_row_of_empties += framed_length(1) + "c";
    wide_row_of_empties += "NEXT\r\nROWS 1\r\n";
    for (int i = 0; i < 100; ++i)
        wide_row_of_empties += framed_length(0);  // 400 wire bytes, 1600 counted
    wide_row_of_empties += "END\r\n";
    struct Case {
        std::string what;
        std::string reply;
        bool batched;
        std::size_t max_columns;
    };
    const Case cases[] = {
        // Refused on the announcement, before a single column is read or kept.
        {"a million columns", "COLUMNS 1000000\r\n", true, 4096},
        {"one column too many", "COLUMNS 3\r\n", true, 2},
        {"a row of empty values", wide_row_of_empties, true, 4096},
        // The stock dialogue: a row of field ends alone.
        {"a stock row of field ends", "BEGIN\r\n", false, 50},
    };
    for (const Case &k : cases) {
        ScriptedPeer peer(k.batched ? hostile_peer(k.reply) : ScriptedPeer([](PeerSide &side) {
            side.accept_login();
            side.line();
            side.send("BEGIN\r\n");
            side.line();
            side.send("STRING\r\n");
            side.line();
            side.send(std::string(51, '\x03') + "\x06\x05");
            side.sees_close();
        }));
        Options options;
        options.timeout = std::chrono::seconds(5);
        options.max_row_bytes = 1000;
        options.max_columns = k.max_columns;
        auto c = Connection::connect("127.0.0.1", peer.port(), options);
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(c->login({"db", "ann", "pw", "shop"}));
        EXPECT_EQ(c->batched(), k.batched) << k.what;
        const Status status = c->query("SELECT 1", [](const Row &) { return true; });
        ASSERT_FALSE(status) << k.what;
        EXPECT_EQ(status.error().code, Errc::protocol_violation) << k.what;
        EXPECT_FALSE(c->is_open()) << k.what;
    }
    // Within the bounds a batched row of empty values is read.
    ScriptedPeer fine(hostile_peer(two_column_header + "ROWS 1\r\n" + framed_length(0) +
                                   framed_length(0) + "END\r\n"));
    Options options;
    options.max_row_bytes = 1000;
    auto c = Connection::connect("127.0.0.1", fine.port(), options);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->login({"db", "ann", "pw", "shop"}));
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(c->query("SELECT 1", [&](const Row &row) {
        sizes.push_back(row.size());
        return true;
    }));
    EXPECT_THAT(sizes, ElementsAre(2u));
}

// A wish to stop that comes from outside the row loop (Options::stop_requested), as Ctrl-C
// at a terminal does: a flag that the test's SIGUSR1 handler or the test itself sets.
std::atomic<bool> stop_flag{false};
extern "C" void note_stop_signal(int) {}

// What the query gives after the stop, and the lines the peer received from the query on.
struct StopOutcome {
    std::vector<std::string> lines;
    std::string ended;  // "stopped", "ended" or the error code's name
};

// Runs "SELECT 1" against a peer that answers it with `script` (batched results offered when
// `batched`), reads rows until the query ends, sets the flag after `rows_before_flag` rows
// (never when negative: the script raises it), then runs a statement.
StopOutcome run_stopped(
    bool batched, int rows_before_flag,
    const std::function<void(PeerSide &, const std::function<void()> &)> &script) {
    stop_flag = rows_before_flag == 0;
    const pthread_t reader = pthread_self();
    // Raises the flag and interrupts the reader's wait, as Ctrl-C does.
    const std::function<void()> interrupt = [reader] {
        stop_flag = true;
        pthread_kill(reader, SIGUSR1);
    };
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved);
    ScriptedPeer peer([&](PeerSide &side) {
        if (batched)
            side.features_reply = "FEATURES_ON BATCHES:1000";
        side.accept_login();
        side.line();  // the query
        script(side, interrupt);
        // A stop in place of an answer is read here, before the statement.
        for (std::string line; line != "DELETE FROM t" && line != "<closed>";)
            line = side.line();
        side.send("EXECUTE_OK,0\r\n");
        side.sees_close();
    });
    Options options;
    options.timeout = std::chrono::seconds(5);
    options.stop_requested = [] { return stop_flag.load(); };
    StopOutcome outcome;
    {
        auto c = Connection::connect("127.0.0.1", peer.port(), options);
        if (!c || !c->login({"db", "ann", "pw", "shop"}))
            throw std::runtime_error("no login");
        auto stream = c->open_query("SELECT 1");
        for (int rows = 0; stream;) {
            auto more = stream->next();
            if (!more || !*more) {
                outcome.ended = !more               ? errc_name(more.error().code)
                                : stream->stopped() ? "stopped"
                                                    : "ended";
                break;
            }
            if (++rows == rows_before_flag)
                stop_flag = true;
        }
        EXPECT_TRUE(c->execute("DELETE FROM t"));
        c->close();
    }
    outcome.lines = peer.finish();
    sigaction(SIGUSR1, &saved, nullptr);
    outcome.lines.erase(outcome.lines.begin(), outcome.lines.begin() + 2);  // login and query
    return outcome;
}

// The stop takes the place of the answer due (READY, a row's OK, MORE) or, when the wish comes
// while the gateway's next step is on its way, goes ahead of it; either way the connection
// stays in step for the next request, also where the gateway ended the result meanwhile.
TEST(PeerDialogue, AStopAskedForFromOutsideIsSaidAtTheFirstPointItCanBe) {
    const std::string header =
        "COLUMNS 1\r\n" + framed_length(2) + "id" + framed_length(3) + "INT" + "NEXT\r\n";
    const std::string batch = "ROWS 1\r\n" + framed_length(1) + "1";
    const std::vector<std::string> after_ok = {"READY", "WAIT", "OK", "STOP", "DELETE FROM t"};
    const std::vector<std::string> after_more = {"MORE 1000", "MORE 1000", "STOP", "DELETE FROM t"};
    const struct {
        const char *name;
        bool batched;
        int rows_before_flag;  // negative: the peer raises it once the first row is answered
        std::string reply;     // after the first row (and, ahead, the stop read)
        std::vector<std::string> lines;
        const char *ended;
    } cases[] = {
        {"in place of READY", false, 0, "", {"STOP", "DELETE FROM t"}, "stopped"},
        {"in place of the row's OK",
         false,
         1,
         "",
         {"READY", "WAIT", "STOP", "DELETE FROM t"},
         "stopped"},
        {"ahead of STRING", false, -1, "STRING\r\n", after_ok, "stopped"},
        {"ahead of END, taken as the line after it", false, -1, "END\r\n", after_ok, "ended"},
        {"ahead of a failure, read as a request", false, -1, "ERROR STORE\r\nWRONG_OPERATOR\r\n",
         after_ok, "query_not_stored"},
        {"batched, in place of the first MORE", true, 0, "", {"STOP", "DELETE FROM t"}, "stopped"},
        {"batched, in place of the next MORE", true, 1, batch + "NEXT\r\n", after_more, "stopped"},
        {"batched, ahead of a batch", true, -1, batch + "NEXT\r\n", after_more, "stopped"},
        {"batched, ahead of the last batch, read as a request", true, -1,
         batch + "END\r\nWRONG_OPERATOR\r\n", after_more, "stopped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The result's start and first row (with batches, the next batch is then asked for
        // ahead); when the stop goes ahead, the row's answer and the stop; then the reply.
        const auto script = [&](PeerSide &side, const std::function<void()> &interrupt) {
            side.send(c.batched ? header : "BEGIN\r\n");
            if (c.rows_before_flag == 0)
                return;
            side.line();  // READY or MORE
            side.send(c.batched ? batch + "NEXT\r\n" : "STRING\r\n");
            side.line();  // WAIT or MORE ahead
            if (!c.batched)
                side.send("1\x03\x06\x05");
            if (c.rows_before_flag < 0) {
                if (!c.batched)
                    side.line();  // OK
                interrupt();
                side.line();  // the stop, before the next step is sent
            }
            side.send(c.reply);
        };
        const StopOutcome outcome = run_stopped(c.batched, c.rows_before_flag, script);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.ended, c.ended);
    }
}

}  // namespace
}  // namespace dbferry::client
