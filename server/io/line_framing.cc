// Line framing (read up to a terminator) and length-prefixed framing, and their C entry points.
#include "line_framing.h"

#include <string.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "gateway.h"

namespace dbferry::gateway {
namespace {

// How much one peek looks at. A line usually arrives whole within it; a longer one is taken
// in several rounds.
constexpr std::size_t kPeekChunk = 4096;

// True when the count bytes taken so far end with terminator. The first `stored` of them are
// in buffer, the rest at the start of fresh.
bool EndsWith(const char *buffer, std::size_t stored, const char *fresh, std::size_t count,
              std::string_view terminator) {
    const std::size_t m = terminator.size();
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t at = count - m + j;
        const char byte = at < stored ? buffer[at] : fresh[at - stored];
        if (byte != terminator[j])
            return false;
    }
    return true;
}

// The peek buffer of one ReadUntil call. A line may carry a password, so the bytes seen are
// wiped when the call returns, as no copy of the stream may outlive the call.
class PeekBuffer {
  public:
    PeekBuffer() = default;
    PeekBuffer(const PeekBuffer &) = delete;
    PeekBuffer &operator=(const PeekBuffer &) = delete;
    ~PeekBuffer() { explicit_bzero(bytes_, used_); }
    char *data() { return bytes_; }
    // Notes that the first `count` bytes may hold stream bytes.
    void Used(std::size_t count) {
        if (count > used_)
            used_ = count;
    }

  private:
    char bytes_[kPeekChunk];
    std::size_t used_ = 0;
};

}  // namespace

int ReadUntil(Channel &channel, char *buffer, std::string_view terminator, int limit) {
    if (terminator.empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::size_t m = terminator.size();
    // The one-byte reader always takes m bytes, then stops at the terminator or the limit.
    const std::size_t most =
        limit > 0 && static_cast<std::size_t>(limit) > m ? static_cast<std::size_t>(limit) : m;
    PeekBuffer peeked;
    char *const fresh = peeked.data();
    std::size_t stored = 0;
    for (;;) {
        const std::size_t room = most - stored < kPeekChunk ? most - stored : kPeekChunk;
        const ssize_t seen = channel.Peek(fresh, room);
        if (seen < 0)
            return -1;
        peeked.Used(static_cast<std::size_t>(seen));
        if (seen == 0)
            return static_cast<int>(stored);

        // How many of the bytes seen the one-byte reader would take, and whether it stops.
        std::size_t take = static_cast<std::size_t>(seen);
        bool stops = false;
        for (std::size_t k = 0; k < static_cast<std::size_t>(seen); ++k) {
            const std::size_t count = stored + k + 1;
            if (count < m)
                continue;
            if ((fresh[k] == terminator.back() &&
                 EndsWith(buffer, stored, fresh, count, terminator)) ||
                count >= most) {
                take = k + 1;
                stops = true;
                break;
            }
        }

        // Take exactly those bytes. They have arrived, so this receive does not wait; it is a
        // loop only because a stream may hand them over in pieces.
        std::size_t taken = 0;
        while (taken < take) {
            const ssize_t got = channel.Receive(buffer + stored + taken, take - taken);
            if (got < 0)
                return -1;
            if (got == 0)
                return static_cast<int>(stored + taken);
            taken += static_cast<std::size_t>(got);
        }
        stored += take;
        if (stops)
            return static_cast<int>(stored);
    }
}

int ReadExactly(Channel &channel, char *buffer, int count) {
    if (count <= 0)
        return count;
    int stored = 0;
    while (stored < count) {
        const ssize_t got =
            channel.Receive(buffer + stored, static_cast<std::size_t>(count - stored));
        if (got < 0)
            return -1;
        if (got == 0)
            return stored;
        stored += static_cast<int>(got);
    }
    return count;
}

int ReadMessage(Channel &channel, char *buffer, unsigned int capacity) {
    if (capacity == 0) {
        errno = EINVAL;
        return -1;
    }
    char prefix[4];
    const int prefix_read = ReadExactly(channel, prefix, 4);
    if (prefix_read < 4)
        return prefix_read < 0 ? -1 : 0;
    std::uint32_t length;
    std::memcpy(&length, prefix, 4);
    // The result is an int: a length it cannot carry is refused before anything is drained.
    if (length > INT_MAX)
        return -1;

    const int whole = static_cast<int>(length);
    if (length <= capacity) {
        const int got = ReadExactly(channel, buffer, whole);
        if (got == whole)
            return whole;
        return got < 0 ? -1 : 0;
    }
    // Too long for the buffer: read it to its end, chunk by chunk over the buffer's start, so
    // the stream stays in step for the next message.
    int remaining = whole;
    int chunk = static_cast<int>(capacity);
    while (remaining > 0) {
        const int got = ReadExactly(channel, buffer, chunk);
        if (got != chunk)
            return got < 0 ? -1 : 0;
        remaining -= chunk;
        if (remaining < chunk)
            chunk = remaining;
    }
    return -1;
}

int BuildMessage(const char *data, char *frame, int length) {
    if (length < 0 || length > INT_MAX - 4)
        return -1;
    const std::uint32_t prefix = static_cast<std::uint32_t>(length);
    // Data first: it may overlap the frame, and memmove copes with that.
    std::memmove(frame + 4, data, static_cast<std::size_t>(length));
    std::memcpy(frame, &prefix, 4);
    return length + 4;
}

void AppendLength(std::string &out, std::uint32_t n) {
    const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(bytes, sizeof bytes);
}

void AppendFramed(std::string &out, std::string_view bytes) {
    AppendLength(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

}  // namespace dbferry::gateway

using dbferry::gateway::SocketChannel;

extern "C" int Read_e(int socket, char *buffer, const char *terminator, int limit) {
    SocketChannel channel(socket);
    return dbferry::gateway::ReadUntil(channel, buffer, terminator ? terminator : "", limit);
}

extern "C" int Read_n(int socket, char *buffer, int count) {
    SocketChannel channel(socket);
    return dbferry::gateway::ReadExactly(channel, buffer, count);
}

extern "C" int Read_l(int socket, char *buffer, unsigned int capacity) {
    SocketChannel channel(socket);
    return dbferry::gateway::ReadMessage(channel, buffer, capacity);
}

extern "C" int MakeBuf_l(const char *data, char *frame, int length) {
    return dbferry::gateway::BuildMessage(data, frame, length);
}
