// The socket seam: the few socket calls a connection makes (receive, peek, send, close, wait for
// input) behind a small interface, so a test can replay a stream in odd pieces or inject a failed
// call; the graceful close of a connection; and UniqueFd, the owner that closes a descriptor.
#ifndef DBFERRY_SERVER_CHANNEL_H
#define DBFERRY_SERVER_CHANNEL_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <utility>

namespace dbferry::gateway {

// Owns a file descriptor and closes it on destruction; move-only. -1 means none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and takes fd instead.
    void reset(int fd = -1);
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// How long a closing connection keeps reading what its client still sends. A socket closed with
// unread bytes is answered with a reset, which can destroy the last reply on its way or make
// the client give up before reading it. A client that closes its end (as one does after the
// last reply) ends the wait at once; one that never does holds the process this long at most.
inline constexpr std::chrono::milliseconds kCloseLinger{2000};

// Ends the sending side of socket (the client reads the end after the last reply), reads and
// drops what the client still sends until it closes its end, an error, or `linger` has passed,
// then closes the socket.
void CloseGracefully(int socket, std::chrono::milliseconds linger);

// One end of a byte stream. Results follow recv and send: bytes moved, 0 when the peer closed
// (receive only), -1 on failure with errno set.
class Channel {
  public:
    virtual ~Channel() = default;
    // Takes up to size bytes, blocking until at least one is there.
    virtual ssize_t Receive(void *buffer, std::size_t size) = 0;
    // As Receive, but leaves the bytes in the stream for the next call.
    virtual ssize_t Peek(void *buffer, std::size_t size) = 0;
    // Sends up to size bytes; never raises SIGPIPE.
    virtual ssize_t Send(const void *buffer, std::size_t size) = 0;
    // As Send, but without waiting for room: what the stream takes at once (-1 with errno
    // EAGAIN when it takes nothing). A channel that cannot tell sends as Send does.
    virtual ssize_t SendNow(const void *buffer, std::size_t size) { return Send(buffer, size); }
    // Closes the stream; later calls fail.
    virtual void Close() = 0;
    // Waits up to timeout_ms milliseconds for input (or the peer's close) to be there: 1 when it
    // is, 0 when the time ran out, -1 on failure. A channel that cannot wait says 1 at once, and
    // its next receive blocks as usual.
    virtual int WaitReadable(int timeout_ms);
};

// A channel over a socket descriptor that it borrows: Close() does nothing, the owner closes.
class SocketChannel : public Channel {
  public:
    explicit SocketChannel(int socket) : socket_(socket) {}
    ssize_t Receive(void *buffer, std::size_t size) override;
    ssize_t Peek(void *buffer, std::size_t size) override;
    ssize_t Send(const void *buffer, std::size_t size) override;
    ssize_t SendNow(const void *buffer, std::size_t size) override;
    void Close() override {}
    int WaitReadable(int timeout_ms) override;

  protected:
    int socket_;
};

// A channel that owns its socket: Close() closes it gracefully (CloseGracefully, kCloseLinger);
// destruction closes it at once if Close() was not called.
class OwnedSocketChannel final : public SocketChannel {
  public:
    explicit OwnedSocketChannel(UniqueFd socket)
        : SocketChannel(socket.get()), owner_(std::move(socket)) {}
    void Close() override {
        if (owner_)
            CloseGracefully(owner_.release(), kCloseLinger);
        socket_ = -1;
    }

  private:
    UniqueFd owner_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CHANNEL_H
