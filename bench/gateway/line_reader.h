// Buffered reading of a lockstep byte stream up to a terminator, for the benchmark's client and
// floor server: one receive call brings in whatever has arrived, and the next piece is cut
// from the buffer, so neither side pays more than one receive per message.
#ifndef DBFERRY_BENCH_GATEWAY_LINE_READER_H
#define DBFERRY_BENCH_GATEWAY_LINE_READER_H

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dbferry::gateway_bench {

// Reads from a socket that it borrows.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd), buffer_(64 * 1024) {}

    // The bytes up to and including `terminator`, valid until the next call; nullopt when the
    // stream ended (or failed) first. A piece longer than the buffer is refused as a failure.
    std::optional<std::string_view> ReadThrough(std::string_view terminator);

  private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no terminator
};

// Closes a descriptor on destruction; move-only. -1 means none.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket &&other) noexcept : fd_(other.release()) {}
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() { reset(); }

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

}  // namespace dbferry::gateway_bench

#endif
