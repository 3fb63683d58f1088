// A blocking client for line protocols, for tests: every read has a deadline, so a server that
// sends too little fails a test instead of hanging it.
#ifndef DBFERRY_TESTING_LINE_CLIENT_H
#define DBFERRY_TESTING_LINE_CLIENT_H

#include <chrono>
#include <string>
#include <string_view>

#include "dbferry/testing/wait.h"

namespace dbferry::testing {

// Move-only owner of one TCP connection to 127.0.0.1 (or another loopback address).
//
//   LineClient c(gw.port());
//   EXPECT_EQ(c.request("CONNECTDB localhost u pw db"), "CONNECTDB_OK\r\n");
//   c.send("SELECT 1\r\n");
//   EXPECT_EQ(c.read_exact(7), "BEGIN\r\n");
//   EXPECT_EQ(c.read_to_close(), "");       // nothing more, and then the server closed
//   EXPECT_TRUE(c.peer_closed());
//
// Reads return what arrived before the peer closed, an error or the time-out, so a comparison
// with the expected bytes shows exactly what the server sent. Sends never raise SIGPIPE.
class LineClient {
  public:
    // Connects; throws std::runtime_error when the connection cannot be made.
    explicit LineClient(int port, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Connects to a loopback address of either family ("127.0.0.1", "::1"), from the local
    // address `from` when it is not empty ("127.0.0.2").
    LineClient(const std::string &address, int port, const std::string &from = {},
               std::chrono::milliseconds timeout = kDefaultTimeout);
    ~LineClient();
    LineClient(LineClient &&other) noexcept;
    LineClient &operator=(LineClient &&other) noexcept;
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;

    // The deadline of each later read.
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Sends all the bytes; false when the connection failed.
    bool send(std::string_view bytes);
    // Exactly `count` bytes, or fewer when the peer closed or the time-out came first.
    std::string read_exact(std::size_t count);
    // Bytes through the next CR LF (included), or what came before close or time-out.
    std::string read_line();
    // Everything until the peer closes the connection (or the time-out).
    std::string read_to_close();
    // send(line + CR LF), then read_line().
    std::string request(std::string_view line);

    // What the last read met: the peer's end of stream (or a reset), or the time-out.
    bool peer_closed() const { return peer_closed_; }
    bool timed_out() const { return timed_out_; }

    // Ends the sending half only: the peer reads end of stream, replies still arrive.
    void shutdown_write();
    // Ends the connection (the peer sees end of stream). Also done by the destructor.
    void close();
    // Closes with a reset (SO_LINGER 0) instead of an orderly end.
    void reset();
    int fd() const { return fd_; }

  private:
    // Moves more bytes from the socket into buffer_; false on close, error or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);
    std::string take(std::size_t count);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    bool peer_closed_ = false;
    bool timed_out_ = false;
};

}  // namespace dbferry::testing

#endif
