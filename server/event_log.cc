// Event log records: local date and time stamps, the message, a newline, in one append.
#include "event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <dbferry/str_ex.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel.h"
#include "gateway.h"

namespace dbferry::gateway {
namespace {

// Whether the file at path ends inside a line: an append cut short (a full disk, a file size
// limit) left the start of a record there without its newline.
bool EndsInsideALine(const char *path) {
    const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || status.st_size == 0)
        return false;
    char last = '\n';
    return ::pread(file.get(), &last, 1, status.st_size - 1) == 1 && last != '\n';
}

}  // namespace

int AppendRecord(const char *path, const char *message) {
    // Each stamp is made in a buffer of its own, as the stamp functions write from the start.
    char date[16];
    char time[16];
    GetDateNow(date, '/');
    GetTimeNow(time, '.');
    // After a cut record the next one starts on a line of its own: the partial line stays as
    // it is, but no record is ever joined to it.
    const bool cut_before = EndsInsideALine(path);
    std::string record;
    record.reserve(33 + std::char_traits<char>::length(message));
    if (cut_before)
        record.push_back('\n');
    record.append(date).append("  ").append(time).append("  ").append(message);
    const int written = WrStr(path, "\n", record.c_str(), 1);
    return cut_before && written > 0 ? written - 1 : written;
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
