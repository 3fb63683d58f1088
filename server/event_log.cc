// Event log records: local date and time stamps, the message, a newline, in one append.
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <dbferry/str_ex.h>

#include "gateway.h"

namespace dbferry::gateway {

int AppendRecord(const char *path, const char *message) {
    // Each stamp is made in a buffer of its own, as the stamp functions write from the start.
    char date[16];
    char time[16];
    GetDateNow(date, '/');
    GetTimeNow(time, '.');
    std::string record;
    record.reserve(32 + std::char_traits<char>::length(message));
    record.append(date).append("  ").append(time).append("  ").append(message);
    return WrStr(path, "\n", record.c_str(), 1);
}

int EventLog::CheckAppend() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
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
