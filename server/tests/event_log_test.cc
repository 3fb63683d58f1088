// The event log: a record cut short by a full disk or a file size limit never has the next
// record joined to its line.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/temp_dir.h"
#include "event_log.h"

namespace dbferry::gateway {
namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// In a child process, so the limit ends with it: runs `append` (true when its append failed)
// with the size of the file at path limited to `room` bytes more than it has (the record is cut
// after room bytes).
void AppendWithRoom(const std::string &path, const std::function<bool()> &append, rlim_t room) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write over the limit fails instead of ending the process
        const rlim_t size = static_cast<rlim_t>(testing::read_file(path).size());
        const rlimit limit{size + room, RLIM_INFINITY};
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && append() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append was not cut";
}

TEST(EventLog, ARecordAfterACutOneStartsOnALineOfItsOwn) {
    const struct {
        const char *name;
        rlim_t room;  // bytes of the cut record that reach the file
    } cases[] = {
        {"cut inside the stamp", 7},
        {"cut inside the message", 30},
        {"cut just before its newline", 22 + 19},
        {"nothing of it written", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir("dbferry-event-log");
        const std::string path = dir.file("events.log");
        ASSERT_GT(AppendRecord(path.c_str(), "Error of call recv."), 0);
        AppendWithRoom(  // 22 + 19 bytes and a newline
            path, [&] { return AppendRecord(path.c_str(), "Error of call send.") == -1; }, c.room);
        EXPECT_EQ(AppendRecord(path.c_str(), "Too long 1-st word."), 22 + 19);
        const std::vector<std::string> lines = Lines(testing::read_file(path));
        ASSERT_EQ(lines.size(), c.room == 0 ? 2u : 3u);
        EXPECT_EQ(lines.front().substr(22), "Error of call recv.");
        if (c.room != 0) {
            EXPECT_EQ(lines[1].size(), c.room);
        }
        EXPECT_EQ(lines.back().size(), 22u + 19u);
        EXPECT_EQ(lines.back().substr(22), "Too long 1-st word.");
        EXPECT_EQ(testing::read_file(path).back(), '\n');
    }
}

TEST(EventLog, AJsonRecordAfterACutOneStartsOnALineOfItsOwn) {
    LogEvent event;
    event.event = "connection_accepted";
    event.client = "127.0.0.1";
    for (const rlim_t room : {rlim_t{1}, rlim_t{20}}) {
        SCOPED_TRACE(room);
        testing::TempDir dir("dbferry-event-log");
        const std::string path = dir.file("events.json");
        AppendJsonRecord(path.c_str(), event);
        const std::size_t whole = testing::read_file(path).size();
        AppendWithRoom(
            path,
            [&] {
                AppendJsonRecord(path.c_str(), event);
                return testing::read_file(path).size() == whole + room;
            },
            room);
        AppendJsonRecord(path.c_str(), event);
        const std::vector<std::string> lines = Lines(testing::read_file(path));
        ASSERT_EQ(lines.size(), 3u) << testing::read_file(path);
        EXPECT_EQ(lines[1].size(), room);
        EXPECT_TRUE(lines[2].starts_with("{\"time\"") && lines[2].ends_with("}")) << lines[2];
        EXPECT_EQ(lines[2].size(), lines[0].size());
        EXPECT_EQ(testing::read_file(path).back(), '\n');
    }
}

// Many processes append at once,// Many processes append at once, with records long enough to cross
// the file's pages often: no writer ever takes another's record, seen half written, for a cut one.
TEST(EventLog, RecordsOfProcessesAtOnceAreWholeLines) {
    testing::TempDir dir("dbferry-event-log");
    const std::string path = dir.file("events.log");
    const std::string message(150, 'm');
    constexpr int kWriters = 16;
    constexpr int kRecords = 400;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            for (int r = 0; r < kRecords; ++r)
                failed += AppendRecord(path.c_str(), message.c_str()) <= 0;
            _exit(failed == 0 ? 0 : 1);
        }
        writers.push_back(child);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = testing::read_file(path);
    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kRecords));
    std::size_t malformed = 0;
    for (const std::string &line : lines)
        malformed += line.size() != 22 + message.size() || line.substr(22) != message;
    EXPECT_EQ(malformed, 0u);
    EXPECT_EQ(text.back(), '\n');
}

TEST(EventLog, RecordsStandForTheEventsOfTheJsonForm) {
    const struct {
        const char *message;
        const char *event;
    } cases[] = {
        {"Client 192.0.2.7 blocked for 300 s after 5 failed logins", "client_blocked"},
        {"Client 2001:db8::/64 blocked for 60 s after 3 failed logins", "client_blocked"},
        {"Client 192.0.2.7 refused by allow_clients", "connection_refused"},
        {"Login refused from 127.0.0.1: allow_users does not match user x", "login_refused"},
        {"Something else", "record"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(EventOfMessage(c.message).event, c.event);
    }
}

}  // namespace
}  // namespace dbferry::gateway
