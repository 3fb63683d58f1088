// The time limits of a connection process on a socket pair: which limit applies to which wait,
// what fires when, what is recorded, and that a line arriving in pieces or lines arriving in
// time keep a connection alive. No database server is reachable here, so no login succeeds.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "channel.h"
#include "connection.h"
#include "dbferry/testing/temp_dir.h"
#include "deadline_channel.h"
#include "line_framing.h"
#include "mariadb_database.h"
#include "socket_pair.h"

namespace dbferry::gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the client does: pieces sent one after another, each after its pause; then it keeps
// its connection open, silent, until the served side closes.
struct Piece {
    std::chrono::milliseconds pause;
    std::string bytes;
};

struct Outcome {
    int status;
    std::string log;      // the event log, stamps and all
    std::string replies;  // what the client received before the close
    Clock::duration took;
};

// Serves a connection from 127.0.0.1 with run-time settings `run`, while a thread plays the
// client. awaiting kAnswer reads one answer line instead of running the request loop.
Outcome Serve(const Settings &run, const std::vector<Piece> &client,
              Awaiting awaiting = Awaiting::kRequest) {
    testing::TempDir dir("dbferry-time-limits");
    const EventLog log(dir.file("events.log"));
    UniqueFd served, peer;
    EXPECT_EQ(OpenSocketPair(SOCK_STREAM, served, peer), 0);
    std::string replies;
    std::thread player([&] {
        for (const Piece &piece : client) {
            std::this_thread::sleep_for(piece.pause);
            ::send(peer.get(), piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
        }
        replies = ReceiveToEnd(peer.get());
    });
    const Clock::time_point start = Clock::now();
    int status;
    {
        OwnedSocketChannel channel(std::move(served));
        MariaDbDatabase database;
        Trace trace(-1);
        Session session(channel, database, trace, log, kBuilds[0], run, "127.0.0.1");
        if (awaiting == Awaiting::kRequest) {
            status = RunRequestLoop(session);
        } else {
            const Flow read = session.ReadLine(awaiting);
            status = read.ended() ? read.status() : -1;
        }
    }
    const Clock::duration took = Clock::now() - start;
    player.join();
    return {status, testing::read_file(dir.file("events.log")), replies, took};
}

// The message of the only record of an event log.
std::string OnlyMessage(const std::string &log) {
    if (log.size() < 23 || log.find('\n') != log.size() - 1)
        return "not one record: " + log;
    return log.substr(22, log.size() - 23);
}

Settings With(int login, int idle, int row) {
    Settings run;
    run.login_timeout = login;
    run.idle_timeout = idle;
    run.row_timeout = row;
    return run;
}

TEST(TimeLimits, EachLimitFiresOnItsOwnWaitAndIsRecorded) {
    const struct {
        const char *name;
        Settings run;
        std::vector<Piece> client;
        Awaiting awaiting;
        const char *record;
        std::chrono::milliseconds at_least;
        std::string replies;
    } cases[] = {
        {"login: a client that says nothing",
         With(1, 0, 0),
         {},
         Awaiting::kRequest,
         "Login time-out from 127.0.0.1",
         1000ms,
         ""},
        {"login: half a line and silence",
         With(1, 0, 0),
         {{0ms, "CONNE"}},
         Awaiting::kRequest,
         "Login time-out from 127.0.0.1",
         1000ms,
         ""},
        // Requests keep coming, but none logs in: the limit counts from the accept.
        {"login: busy without logging in",
         With(2, 0, 0),
         {{0ms, "HELLO\r\n"}, {500ms, "HELLO\r\n"}, {500ms, "HELLO\r\n"}, {500ms, "HELLO\r\n"}},
         Awaiting::kRequest,
         "Login time-out from 127.0.0.1",
         2000ms,
         "WRONG_OPERATOR\r\nWRONG_OPERATOR\r\nWRONG_OPERATOR\r\nWRONG_OPERATOR\r\n"},
        {"idle: no request",
         With(0, 1, 0),
         {},
         Awaiting::kRequest,
         "Idle time-out from 127.0.0.1",
         1000ms,
         ""},
        // Each request restarts the idle limit; the silence after the last one ends it.
        {"idle: counts from the last request",
         With(0, 1, 0),
         {{600ms, "HELLO\r\n"}, {600ms, "HELLO\r\n"}},
         Awaiting::kRequest,
         "Idle time-out from 127.0.0.1",
         2200ms,
         "WRONG_OPERATOR\r\nWRONG_OPERATOR\r\n"},
        {"the earlier of login and idle fires: login",
         With(1, 5, 0),
         {},
         Awaiting::kRequest,
         "Login time-out from 127.0.0.1",
         1000ms,
         ""},
        {"the earlier of login and idle fires: idle",
         With(5, 1, 0),
         {},
         Awaiting::kRequest,
         "Idle time-out from 127.0.0.1",
         1000ms,
         ""},
        {"row: no answer",
         With(0, 0, 1),
         {},
         Awaiting::kAnswer,
         "Row time-out from 127.0.0.1",
         1000ms,
         ""},
        // Waiting for an answer is no idle wait: only row_timeout bounds it.
        {"row: idle does not apply to an answer",
         With(0, 1, 2),
         {},
         Awaiting::kAnswer,
         "Row time-out from 127.0.0.1",
         2000ms,
         ""},
        // And waiting for a request is no row wait.
        {"row: does not apply to a request",
         With(0, 2, 1),
         {},
         Awaiting::kRequest,
         "Idle time-out from 127.0.0.1",
         2000ms,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Serve(c.run, c.client, c.awaiting);
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(OnlyMessage(out.log), c.record);
        EXPECT_EQ(out.replies, c.replies) << "then the connection is closed";
        EXPECT_GE(out.took, c.at_least) << "fired early";
    }
}

TEST(TimeLimits, LinesInTimeKeepTheConnection) {
    const struct {
        const char *name;
        Settings run;
        std::vector<Piece> client;
    } cases[] = {
        {"no limit: a slow client", Settings{}, {{1200ms, "HELLO\r\n"}, {0ms, "DISCONNECTDB\r\n"}}},
        // A line in slow pieces, each within the limit and all of it too.
        {"idle: a request in pieces",
         With(0, 2, 0),
         {{0ms, "HEL"}, {400ms, "LO"}, {400ms, "\r\n"}, {1500ms, "DISCONNECTDB\r\n"}}},
        {"login: time left at the logout",
         With(2, 0, 0),
         {{500ms, "HELLO\r\n"}, {500ms, "DISCONNECTDB\r\n"}}},
        {"row: a request may wait longer",
         With(0, 0, 1),
         {{1300ms, "HELLO\r\n"}, {0ms, "DISCONNECTDB\r\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = Serve(c.run, c.client);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.log, "");
        EXPECT_EQ(out.replies, "WRONG_OPERATOR\r\nDISCONNECTDB_OK\r\n");
    }
}

TEST(DeadlineChannel, AReadPastTheDeadlineFailsAndSaysSo) {
    UniqueFd reader, peer;
    ASSERT_EQ(OpenSocketPair(SOCK_STREAM, reader, peer), 0);
    SocketChannel channel(reader.get());
    char buffer[16];
    {
        // Past the deadline nothing is read, not even bytes that are there: so a client that
        // keeps sending cannot outrun a limit.
        ASSERT_EQ(::send(peer.get(), "ab\r\n", 4, MSG_NOSIGNAL), 4);
        DeadlineChannel timed(channel, Clock::now() - 1s);
        EXPECT_EQ(ReadUntil(timed, buffer, "\r\n", 16), -1) << "already past the deadline";
        EXPECT_TRUE(timed.expired());
    }
    {
        DeadlineChannel timed(channel, Clock::now() + 1s);
        EXPECT_EQ(ReadUntil(timed, buffer, "\r\n", 16), 4);
        EXPECT_FALSE(timed.expired());
    }
    {
        // The peer's close is no time-out.
        peer.reset();
        DeadlineChannel timed(channel, Clock::now() + 5s);
        EXPECT_EQ(ReadUntil(timed, buffer, "\r\n", 16), 0);
        EXPECT_FALSE(timed.expired());
    }
}

}  // namespace
}  // namespace dbferry::gateway
