// The buffered reader and the descriptor owner.
#include "line_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dbferry::gateway_bench {

// Cuts pieces off a byte stream and keeps whatever arrived after them for the next call. A piece
// already in the buffer is returned without a receive; otherwise the unread bytes move to the
// front, which ends the life of earlier views, and more are received behind them. Socket, the
// owner, closes what LineReader merely borrows.
std::optional<std::string_view> LineReader::ReadThrough(std::string_view terminator) {
    for (;;) {
        const std::string_view unread(buffer_.data() + begin_, end_ - begin_);
        // Resume the search a little before where the last one ended, as a terminator may have
        // been split over two receives.
        const std::size_t from = scanned_ >= terminator.size() ? scanned_ - terminator.size() : 0;
        if (const std::size_t at = unread.find(terminator, from); at != std::string_view::npos) {
            const std::size_t size = at + terminator.size();
            begin_ += size;
            scanned_ = 0;
            return unread.substr(0, size);
        }
        scanned_ = unread.size();
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, unread.size());
            end_ -= begin_;
            begin_ = 0;
        }
        // Without this check a full buffer would ask recv for 0 bytes.
        if (end_ == buffer_.size())
            return std::nullopt;
        ssize_t got;
        do {
            got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return std::nullopt;
        end_ += static_cast<std::size_t>(got);
    }
}

Socket &Socket::operator=(Socket &&other) noexcept {
    // The release comes first, so moving a Socket onto itself keeps its descriptor: the field is
    // -1 when reset looks at it, and nothing is closed.
    reset(other.release());
    return *this;
}

int Socket::release() {
    return std::exchange(fd_, -1);
}

void Socket::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

}  // namespace dbferry::gateway_bench
