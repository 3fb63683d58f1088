// Event log records: local date and time stamps, the message, a newline, in one append.
#include "event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dbferry/str_ex.h>

#include "channel.h"
#include "gateway.h"

namespace dbferry::gateway {
namespace {

// Whether the open file ends inside a line: an append cut short (a full disk, a file size
// limit) left the start of a record there without its newline.
bool EndsInsideALine(int file) {
    struct stat status {};
    if (::fstat(file, &status) != 0 || status.st_size == 0)
        return false;
    char last = '\n';
    return ::pread(file, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

// The writers of an event log take turns through an exclusive lock on the file: a record that
// crosses a page of the file becomes visible in two steps, so a writer that looked at the end
// of the file during another's append would take that record for a cut one. A writer held up
// (stopped, say) must not hold up every other for good, so the wait is bounded; past it the
// record goes out without the turn.
constexpr int kLockTries = 200;  // of a millisecond each

void TakeTurn(int file) {
    for (int tried = 0; tried < kLockTries; ++tried) {
        if (::flock(file, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            return;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Takes the turn at the log (a descriptor of it that holds the turn until it closes; none when
// the log cannot be opened yet) and tells whether the last append before was cut short: after a
// cut record the next one starts on a line of its own. The partial line stays as it is, but no
// record is ever joined to it. (A log that does not exist yet gets its first bytes without a
// turn; they fit in its first page.)
UniqueFd TakeTurnAt(const char *path, bool *cut_before) {
    UniqueFd turn(::open(path, O_RDONLY | O_CLOEXEC));
    if (turn)
        TakeTurn(turn.get());
    *cut_before = turn && EndsInsideALine(turn.get());
    return turn;
}

}  // namespace

int AppendRecord(const char *path, const char *message) {
    // Each stamp is made in a buffer of its own, as the stamp functions write from the start.
    char date[16];
    char time[16];
    GetDateNow(date, '/');
    GetTimeNow(time, '.');
    bool cut_before = false;
    UniqueFd turn = TakeTurnAt(path, &cut_before);
    std::string record;
    record.reserve(33 + std::char_traits<char>::length(message));
    if (cut_before)
        record.push_back('\n');
    record.append(date).append("  ").append(time).append("  ").append(message);
    int written = WrStr(path, "\n", record.c_str(), 1);
    if (written == -4 && turn) {
        // The turn may hold the last free descriptor (the listener keeps one in reserve for the
        // record of its lack of them): the record goes out without the turn.
        turn.reset();
        written = WrStr(path, "\n", record.c_str(), 1);
    }
    return cut_before && written > 0 ? written - 1 : written;
}

int EventLog::CheckAppend() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

void AppendJsonRecord(const char *path, const LogEvent &event) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string line = JsonRecord(event, now);
    bool cut_before = false;
    const UniqueFd turn = TakeTurnAt(path, &cut_before);
    if (cut_before)
        line.insert(line.begin(), '\n');
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // One write per record, so the records of concurrent processes never mix (the turn keeps
    // the other writers out while the rest of a write the kernel cut short goes after it).
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote > 0) {
            rest.remove_prefix(static_cast<std::size_t>(wrote));
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        // The log cannot hold its own failure: it is told on standard error, once a process.
        static bool told = false;
        if (!told) {
            told = true;
            std::fprintf(stderr, "event log %s: a record was cut short: %s\n", path,
                         wrote < 0 ? std::strerror(errno) : "no room");
        }
        break;
    }
    ::close(fd);
}

LogEvent EventOfMessage(const char *message) {
    struct Kind {
        std::string_view prefix;
        std::string_view event;
        LogLevel level;
    };
    static constexpr Kind kKinds[] = {
        {"Error of call", "call_failed", LogLevel::kError},
        {"Too long", "word_too_long", LogLevel::kError},
        {"Want to drop Database.", "drop_refused", LogLevel::kWarning},
        {"Login time-out", "timeout", LogLevel::kWarning},
        {"Idle time-out", "timeout", LogLevel::kWarning},
        {"Row time-out", "timeout", LogLevel::kWarning},
        {"Login refused", "login_refused", LogLevel::kWarning},
        {"Too many connections", "connection_refused", LogLevel::kWarning},
        {"Client ", "connection_refused", LogLevel::kWarning},
        {"Result cut short", "result_cut", LogLevel::kWarning},
        {"Slow request", "slow_request", LogLevel::kWarning},
        {"Signal", "drain", LogLevel::kInfo},
        {"Second signal", "drain", LogLevel::kWarning},
        {"Drain", "drain", LogLevel::kInfo},
        {"Settings", "settings", LogLevel::kInfo},
    };
    LogEvent event;
    event.event = "record";
    event.message = message;
    // "Client ADDR blocked for N s after M failed logins" shares its first word with the
    // records of refused connections.
    const bool block = event.message.starts_with("Client ") &&
                       event.message.find(" blocked for ") != std::string::npos;
    if (block) {
        event.event = "client_blocked";
        event.level = LogLevel::kWarning;
    }
    for (const Kind &kind : kKinds) {
        if (!block && event.message.starts_with(kind.prefix)) {
            event.event = kind.event;
            event.level = kind.level;
            break;
        }
    }
    event.pid = ::getpid();
    return event;
}

void EventLog::Record(const char *message) const {
    if (json())
        AppendJsonRecord(path_.c_str(), EventOfMessage(message));
    else
        AppendRecord(path_.c_str(), message);
}

namespace {

// The body of both C entry points: a record that cannot even be built is a write error, and no
// exception leaves through the C boundary.
int AppendRecordForC(const char *log_name, const char *message) noexcept {
    try {
        return AppendRecord(log_name, message);
    } catch (...) {
        return -1;
    }
}

}  // namespace
}  // namespace dbferry::gateway

extern "C" int ErrMessage(const char *log_name, const char *message) {
    return dbferry::gateway::AppendRecordForC(log_name, message);
}

extern "C" int GoodMessage(const char *log_name, const char *message) {
    return dbferry::gateway::AppendRecordForC(log_name, message);
}
