// The read-ahead buffer of a connection's channel.
#include "buffered_channel.h"

#include <string.h>

#include <cstring>

namespace dbferry::gateway {

// Unread bytes lie in [start_, end_): with 10 held and size 4, 4 are copied and wiped, start_
// moves on by 4 and 6 remain.
std::size_t BufferedChannel::Take(void *buffer, std::size_t size) {
    const std::size_t count = size < end_ - start_ ? size : end_ - start_;
    std::memcpy(buffer, bytes_.data() + start_, count);
    explicit_bzero(bytes_.data() + start_, count);
    start_ += count;
    // Fill writes from offset 0 and sets only end_, so an emptied buffer must have both offsets
    // back at 0.
    if (start_ == end_)
        start_ = end_ = 0;
    return count;
}

void BufferedChannel::Drop() {
    explicit_bzero(bytes_.data() + start_, end_ - start_);
    start_ = end_ = 0;
}

ssize_t BufferedChannel::Fill() {
    const ssize_t got = inner_.Receive(bytes_.data(), bytes_.size());
    if (got > 0)
        end_ = static_cast<std::size_t>(got);
    return got;
}

ssize_t BufferedChannel::Receive(void *buffer, std::size_t size) {
    if (size == 0)
        return 0;
    if (start_ == end_) {
        if (size >= bytes_.size())
            return inner_.Receive(buffer, size);
        if (const ssize_t got = Fill(); got <= 0)
            return got;
    }
    return static_cast<ssize_t>(Take(buffer, size));
}

ssize_t BufferedChannel::Peek(void *buffer, std::size_t size) {
    if (size == 0)
        return 0;
    if (start_ == end_) {
        if (const ssize_t got = Fill(); got <= 0)
            return got;
    }
    const std::size_t count = size < end_ - start_ ? size : end_ - start_;
    std::memcpy(buffer, bytes_.data() + start_, count);
    return static_cast<ssize_t>(count);
}

void BufferedChannel::Close() {
    // Wiped first, because closing the inner channel may linger for seconds.
    Drop();
    inner_.Close();
}

int BufferedChannel::WaitReadable(int timeout_ms) {
    // The inner channel cannot see bytes already read ahead and could wait although input is here.
    if (start_ != end_)
        return 1;
    return inner_.WaitReadable(timeout_ms);
}

bool BufferedChannel::HoldsLine(std::string_view terminator, std::size_t limit) const {
    const std::string_view held(bytes_.data() + start_, end_ - start_);
    if (terminator.empty())
        return false;
    // ReadUntil takes at least the terminator's length, so limit 1 with a two-byte terminator
    // still needs 2 bytes.
    const std::size_t most = limit > terminator.size() ? limit : terminator.size();
    if (held.size() >= most)
        return true;
    // Fewer than most bytes are held here, so a terminator found lies within the limit.
    return held.find(terminator) != std::string_view::npos;
}

}  // namespace dbferry::gateway
