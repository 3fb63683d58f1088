// The trace buffer and its whole-line writes.
#include "trace.h"

#include <limits.h>
#include <string.h>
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

bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '\\';
}

}  // namespace

void AppendEscaped(std::string &out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;  // the start of the bytes not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!NeedsEscape(c))
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        // The bytes with a letter of their own, and those letters.
        static constexpr std::string_view kNamed = "\n\r\t\\";
        static constexpr std::string_view kLetters = "nrt\\";
        out.push_back('\\');
        if (const std::size_t named = kNamed.find(static_cast<char>(c));
            named != std::string_view::npos) {
            out.push_back(kLetters[named]);
        } else {
            out.push_back('x');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
}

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

void Trace::EscapedLine(std::string_view head, std::string_view tail) {
    if (fd_ < 0)
        return;
    pending_.append(head);
    AppendEscaped(pending_, tail);
    pending_.push_back('\n');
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
    // The lines hold requests and rows: once written they are wiped, so that a pool process's
    // next connection finds nothing of them in its heap.
    explicit_bzero(pending_.data(), pending_.size());
    pending_.clear();
}

}  // namespace dbferry::gateway
