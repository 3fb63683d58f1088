// One end of a conversation under check: a connected TCP socket with a buffer, whose every
// wait is bounded, so that a peer that sends too little or nothing makes a case fail instead of
// hanging the checker. What arrived is kept, so a report can show the bytes seen.
#ifndef DBFERRY_CONFORM_PEER_H
#define DBFERRY_CONFORM_PEER_H

#include <chrono>
#include <string>
#include <string_view>

#include "socket.h"

namespace dbferry::conform {

class Peer {
  public:
    Peer(client::detail::Socket socket, std::chrono::milliseconds timeout)
        : socket_(std::move(socket)), timeout_(timeout) {}

    // Sends all of bytes; false when the connection failed or the peer stopped reading.
    bool send(std::string_view bytes);
    // Exactly count bytes, or what arrived before the peer closed or the time-out came.
    std::string read_exact(std::size_t count);
    // Through the next CR LF (included), or what arrived before close or time-out.
    std::string read_line(std::size_t limit);
    // Waits until a whole line (or `limit` bytes) has come, at most the time-out, and leaves it
    // to be read; false when none came before the peer closed or the time-out.
    bool await_line(std::size_t limit);
    // Everything until the peer closes (or the time-out).
    std::string read_to_close();
    // What the last read met.
    bool closed() const { return closed_; }
    bool timed_out() const { return timed_out_; }

  private:
    // Moves more bytes into buffer_; false on close, failure or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);
    std::string take(std::size_t count);

    client::detail::Socket socket_;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    bool closed_ = false;
    bool timed_out_ = false;
};

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_PEER_H
