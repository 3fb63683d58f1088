// One connection's byte stream to the gateway: buffered reads of reply lines and rows, sends of
// request lines, the deadline of each of them, and where the result dialogue stands.
#ifndef DBFERRY_CLIENT_CHANNEL_H
#define DBFERRY_CLIENT_CHANNEL_H

#include <dbferry/client.hpp>

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socket.h"
#include "tls_session.h"

namespace dbferry::client::detail {

// Where the connection stands. Any failure of the byte stream leaves it `closed`: after a lost
// connection, a time-out or unexpected bytes the two sides are out of step for good.
enum class Phase {
    idle,         // the next line we send is a request
    owe_ready,    // BEGIN received: we answer READY, or stop
    owe_row_ack,  // a row received: we answer OK, or stop
    owe_more,     // NEXT received in a batched result: we answer MORE k, or stop
    batch_due,    // MORE sent: a batch (or the end of the result) is on its way
    closed,
};

class Channel {
  public:
    // With tls the bytes go through that session over the socket.
    Channel(Socket socket, const Options &options, std::optional<TlsSession> tls = std::nullopt);

    // Sends `text` followed by CR LF, all of it within Options::timeout. With `secret` the bytes
    // are wiped from memory afterwards (the login line holds the password).
    Status send_line(std::string_view text, bool secret = false);
    // Sends a request line. The gateway says nothing between its reply and the next request,
    // so bytes already received but not read are a protocol_violation, found before sending.
    Status send_request(std::string_view text, bool secret = false);
    // Receives one line, whole within Options::timeout, and returns it without its CR LF; the
    // view is valid until the next read.
    Result<std::string_view> read_line();
    // Receives one row up to its row end, whole within Options::timeout, and decodes it into
    // `row`. The gateway sends nothing after a row until it is answered, so bytes past the row
    // end mean that a value held the row end: protocol_violation.
    Status read_row(Row &row);
    // Receives exactly `count` bytes, all before `deadline`; the view is valid until the next
    // read.
    Result<std::string_view> read_exact(std::size_t count, Deadline deadline);
    // Receives one length-framed value of a batched result, all before `deadline`: its bytes,
    // or std::nullopt for NULL. A value longer than `limit` is a protocol_violation.
    Result<std::optional<std::string_view>> read_framed(std::size_t limit, Deadline deadline);

    // On a connection with details, receives the details that follow a failure reply (their
    // line and the framed message) into `error`; does nothing without details. A line or a
    // frame that is not such details is a protocol_violation, which closes the connection.
    Status read_error_details(Error &error);

    // While true, the gateway's next step of a result is on its way and a stop may be said
    // ahead of it: Options::stop_requested is asked before each wait for its bytes and when a
    // signal interrupts such a wait, and when it says so the stop line is sent at once,
    // may_stop_ahead cleared and stopped_ahead set.
    bool may_stop_ahead = false;
    bool stopped_ahead = false;

    // Keeps the bytes from the next unread one on where they are in the buffer, read or not,
    // until unpin(): the values of a batch are handed out as views into them. Reads go on as
    // usual; the buffer grows rather than move those bytes.
    void pin() noexcept { pinned_ = begin_; }
    void unpin() noexcept { pinned_ = kNotPinned; }
    // The first byte kept by pin(), and how many bytes from it have been read.
    const char *pinned_data() const noexcept { return buffer_.data() + pinned_; }
    std::size_t read_since_pin() const noexcept { return begin_ - pinned_; }

    // Closes the socket and records `error` as what ended the connection; returns it.
    Error fail(Error error);
    // Closes the socket without an error (after logout or a refused login).
    void close() noexcept;

    Phase phase = Phase::idle;
    bool logged_in = false;
    // The most rows of a batch the gateway offered; 0: its queries take the stock dialogue.
    std::size_t batch_rows = 0;
    bool asked_for_batches = false;  // asked once per connection, with the first login
    // The gateway follows every failure reply with its details and EXECUTE_OK with its counts.
    bool details = false;
    Options &options() noexcept { return options_; }
    // True when the channel's TLS session was resumed.
    bool tls_resumed() const noexcept { return tls_ && tls_->resumed(); }

  private:
    // After a send or receive that failed with errno set: nullopt to try again (interrupted, or
    // the socket became ready before `deadline`), otherwise the error that ends the connection
    // (timed_out or connection_lost).
    std::optional<Error> wait_after_no_progress(bool sending, Deadline deadline);
    // Sends the stop ahead when may_stop_ahead and Options::stop_requested say so; the error
    // of a failed send.
    std::optional<Error> stop_ahead_if_asked();
    // Receives more bytes into the buffer; fails with connection_lost, or timed_out when none
    // arrive before `deadline`.
    Status fill(Deadline deadline);
    // Moves the unread bytes (and those kept by pin()) to the front so the buffer does not grow
    // without bound.
    void compact();
    // recv and send on the socket, or through the TLS session.
    ssize_t receive(char *buffer, std::size_t size);
    ssize_t transmit(const char *buffer, std::size_t size);

    Socket socket_;
    std::optional<TlsSession> tls_;
    Options options_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last received byte
    static constexpr std::size_t kNotPinned = ~std::size_t{0};
    std::size_t pinned_ = kNotPinned;  // the first byte kept by pin()
    std::string out_;                  // the line being sent, kept to reuse its memory
};

// Runs `work` (which returns a Result or Status); when memory runs out on the way, closes
// `channel`, since the dialogue is out of step, and gives out_of_memory instead of letting
// std::bad_alloc end the program.
template <typename Work>
auto without_bad_alloc(Channel *channel, Work &&work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        Error error{Errc::out_of_memory,
                    "memory ran out while receiving the result; the connection is closed"};
        if (channel != nullptr)
            return channel->fail(std::move(error));
        return error;
    }
}

}  // namespace dbferry::client::detail

#endif
