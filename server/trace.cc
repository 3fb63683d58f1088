// The trace buffer and its whole-line writes.
#include "trace.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace dbferry::gateway {
namespace {

// Past this much, lines are written even before the next receive, to keep the buffer small
// while a long row loop runs.
constexpr std::size_t kFlushAt = 64 * 1024;

// Writes all of text, retrying interrupted and partial writes; false when the write fails.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

Trace::Trace(int fd) : fd_(fd) {
    if (fd_ >= 0)
        pending_.reserve(kFlushAt + 4096);
}

void Trace::Line(std::string_view head, std::string_view tail) {
    if (fd_ < 0)
        return;
    pending_.append(head).append(tail).push_back('\n');
    if (pending_.size() >= kFlushAt)
        Flush();
}

void Trace::Flush() {
    std::string_view rest = pending_;
    while (!rest.empty()) {
        // The longest run of whole lines within PIPE_BUF, or one longer line alone.
        std::size_t size = rest.size();
        if (size > PIPE_BUF) {
            const std::size_t end = rest.rfind('\n', PIPE_BUF - 1);
            size = end != std::string_view::npos ? end + 1 : rest.find('\n') + 1;
        }
        if (!WriteAll(fd_, rest.substr(0, size)))
            break;
        rest.remove_prefix(size);
    }
    pending_.clear();
}

}  // namespace dbferry::gateway
