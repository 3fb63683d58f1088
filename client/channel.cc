// One connection's byte stream to the gateway: reads are buffered (many bytes per receive), each
// line sent and each reply or row received must be complete within Options::timeout of its
// start, and any fault of the stream closes the connection.
#include "channel.h"

#include <signal.h>
#include <sys/socket.h>

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire.h"

namespace dbferry::client::detail {

namespace {
// Initial size of the read buffer, and the least free room that fill offers to each receive.
constexpr std::size_t kReadChunk = 64 * 1024;
}

Channel::Channel(Socket socket, const Options &options, std::optional<TlsSession> tls)
    : socket_(std::move(socket)), tls_(std::move(tls)), options_(options), buffer_(kReadChunk) {}

// Both paths must keep the recv convention, with a positive count, 0 for a closed stream, or a
// negative result with errno set, because fill handles them alike.
ssize_t Channel::receive(char *buffer, std::size_t size) {
    return tls_ ? tls_->read(buffer, size) : ::recv(socket_.fd(), buffer, size, 0);
}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that would
// end the process.
ssize_t Channel::transmit(const char *buffer, std::size_t size) {
    return tls_ ? tls_->write(buffer, size) : ::send(socket_.fd(), buffer, size, MSG_NOSIGNAL);
}

// The error is built before this call, so details taken from tls_ or the read buffer are gathered
// before close resets them.
Error Channel::fail(Error error) {
    close();
    return error;
}

void Channel::close() noexcept {
    if (tls_ && socket_.valid())
        tls_->close();
    tls_.reset();
    socket_.reset();
    phase = Phase::closed;
    logged_in = false;
    may_stop_ahead = stopped_ahead = false;
    begin_ = end_ = 0;
    pinned_ = kNotPinned;
}

std::optional<Error> Channel::wait_after_no_progress(bool sending, Deadline deadline) {
    if (errno == EINTR)
        return std::nullopt;
    if (errno == EPROTO && tls_)
        return Error{Errc::tls_failed, tls_->failure()};
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // TLS may have to read before it can write, or the other way round.
        const bool for_write = tls_ ? tls_->wants_write() : sending;
        Readiness r = Readiness::ready;
        if (!sending && may_stop_ahead && options_.stop_requested) {
            // A stop the caller asks for is said before the wait, and a signal (Ctrl-C, say)
            // ends the wait so that the caller is asked again at once. Signals are held back
            // from the asking until the wait starts, so none comes unseen between the two.
            sigset_t all;
            sigset_t before;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &before);
            std::optional<Error> error = stop_ahead_if_asked();
            if (!error && may_stop_ahead)
                r = wait_until(socket_.fd(), for_write, deadline, &before);
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            if (error)
                return error;
        } else {
            r = wait_until(socket_.fd(), for_write, deadline);
        }
        if (r == Readiness::ready || r == Readiness::interrupted)
            return std::nullopt;
        if (r == Readiness::timed_out) {
            return Error{Errc::timed_out, sending ? "timed out sending to the gateway"
                                                  : "timed out waiting for the gateway"};
        }
    }
    return Error{Errc::connection_lost, std::string(sending ? "sending to the gateway: "
                                                            : "receiving from the gateway: ") +
                                            std::strerror(errno)};
}

std::optional<Error> Channel::stop_ahead_if_asked() {
    if (!may_stop_ahead || !options_.stop_requested || !options_.stop_requested())
        return std::nullopt;
    may_stop_ahead = false;
    stopped_ahead = true;
    if (Status s = send_line(kStop); !s)
        return s.error();
    return std::nullopt;
}

Status Channel::send_line(std::string_view text, bool secret) {
    if (!socket_.valid())
        return Error{Errc::not_connected, "the connection is closed"};
    // Room for the whole line first: growing while it holds a secret would free an unwiped copy.
    out_.reserve(text.size() + kLineEnd.size());
    out_.assign(text);
    out_ += kLineEnd;
    // The destructor runs on every way out, including a failed send, and explicit_bzero is not
    // optimised away as a dead store. A later reserve that moves the buffer thus leaves only zeros
    // of an earlier secret behind.
    struct Wipe {
        std::string &bytes;
        bool on;
        ~Wipe() {
            if (on)
                explicit_bzero(bytes.data(), bytes.size());
        }
    } wipe{out_, secret};
    // Set once for the whole line, so a peer that accepts a few bytes at a time cannot extend it.
    const Deadline deadline = deadline_after(options_.timeout);
    std::size_t sent = 0;
    while (sent < out_.size()) {
        const ssize_t n = transmit(out_.data() + sent, out_.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (auto error = wait_after_no_progress(true, deadline)) {
            return fail(*std::move(error));
        }
    }
    return {};
}

Status Channel::send_request(std::string_view text, bool secret) {
    // Bytes left over here would be read as the reply to the new request, shifting every later
    // reply by one. The test sees only what is already buffered, not what still waits in the
    // socket.
    if (begin_ != end_) {
        return fail({Errc::protocol_violation,
                     "the gateway sent bytes no request asked for: " +
                         printable(std::string_view(buffer_.data() + begin_, end_ - begin_))});
    }
    return send_line(text, secret);
}

void Channel::compact() {
    const std::size_t from = pinned_ == kNotPinned ? begin_ : pinned_;
    if (from == 0)
        return;
    std::memmove(buffer_.data(), buffer_.data() + from, end_ - from);
    end_ -= from;
    begin_ -= from;
    if (pinned_ != kNotPinned)
        pinned_ = 0;
}

// Appends the bytes of one successful receive, however few, so callers loop until they have
// enough. Compacting and resizing move the data, which invalidates every view handed out by the
// read methods.
Status Channel::fill(Deadline deadline) {
    if (!socket_.valid())
        return Error{Errc::not_connected, "the connection is closed"};
    compact();
    // With 100 unread bytes in a 65536-byte buffer only 65436 are free, so it grows to 65636.
    if (buffer_.size() - end_ < kReadChunk)
        buffer_.resize(end_ + kReadChunk);
    for (;;) {
        const ssize_t n = receive(buffer_.data() + end_, buffer_.size() - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0)
            return fail({Errc::connection_lost, "the gateway closed the connection"});
        if (auto error = wait_after_no_progress(false, deadline))
            return fail(*std::move(error));
    }
}

// The returned view leaves out CR LF and points into the buffer, so it must be used or copied
// before the next read.
Result<std::string_view> Channel::read_line() {
    const Deadline deadline = deadline_after(options_.timeout);
    std::size_t scanned = 0;  // bytes of the pending data already searched for CR LF
    for (;;) {
        // Taken afresh on each round, because fill may have moved or reallocated the data.
        const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
        const std::size_t p = pending.find(kLineEnd, scanned);
        if (p != std::string_view::npos) {
            begin_ += p + kLineEnd.size();
            return pending.substr(0, p);
        }
        if (pending.size() > kReplyLimit) {
            return fail({Errc::protocol_violation,
                         "the gateway sent a line longer than any reply: " + printable(pending)});
        }
        // Steps back one byte in case CR has arrived without its LF: after "OK\r" the next search
        // starts at index 2, on the CR. The offset counts from begin_, so compacting does not
        // upset it.
        scanned = pending.empty() ? 0 : pending.size() - 1;
        if (Status s = fill(deadline); !s)
            return s.error();
    }
}

// The deadline comes from the caller, so several reads can share one. A count of 0 gives an empty
// view without receiving, and bytes beyond count stay buffered for the next read.
Result<std::string_view> Channel::read_exact(std::size_t count, Deadline deadline) {
    while (end_ - begin_ < count) {
        if (Status s = fill(deadline); !s)
            return s.error();
    }
    const std::string_view bytes(buffer_.data() + begin_, count);
    begin_ += count;
    return bytes;
}

// An empty optional stands for null, while a length of 0 gives a view of no bytes.
Result<std::optional<std::string_view>> Channel::read_framed(std::size_t limit, Deadline deadline) {
    auto length = read_exact(4, deadline);
    if (!length)
        return length.error();
    // Decoded before the next read_exact, which may move the bytes that length points to.
    const std::uint32_t n = length_at(*length);
    if (n == kNullLength)
        return std::optional<std::string_view>();
    // Checked before any of the value is read, so an oversized length cannot make the buffer grow.
    // A value of exactly limit bytes passes.
    if (n > limit) {
        return fail({Errc::protocol_violation, "the gateway sent a value of " + std::to_string(n) +
                                                   " bytes, more than " + std::to_string(limit)});
    }
    auto bytes = read_exact(n, deadline);
    if (!bytes)
        return bytes.error();
    return std::optional<std::string_view>(*bytes);
}

Status Channel::read_error_details(Error &error) {
    if (!details)
        return {};
    auto line = read_line();
    if (!line)
        return line.error();
    Error detailed = error;
    if (!decode_error_details(*line, detailed)) {
        return fail({Errc::protocol_violation,
                     "unexpected line after a failure reply: " + printable(*line)});
    }
    auto message = read_framed(kReplyLimit, deadline_after(options_.timeout));
    if (!message)
        return message.error();
    if (!*message)
        return fail({Errc::protocol_violation, "the message of a failure is NULL"});
    detailed.message.assign(**message);
    error = std::move(detailed);
    return {};
}

Status Channel::read_row(Row &row) {
    const Deadline deadline = deadline_after(options_.timeout);
    std::size_t scanned = 0;
    for (;;) {
        const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
        const std::size_t p = find_row_end(pending, scanned);
        if (p != std::string_view::npos) {
            if (p + kRowEnd.size() != pending.size()) {
                return fail({Errc::protocol_violation,
                             "the gateway sent more bytes after a row end (a value holding "
                             "0x06 0x05?): " +
                                 printable(pending.substr(p + kRowEnd.size()))});
            }
            // Each field costs memory of its own, so the field count is bounded before the
            // row is decoded (a row of field ends alone is short on the wire).
            const std::string_view bytes = pending.substr(0, p);
            std::size_t fields =
                static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), kFieldEnd));
            if (!bytes.empty() && bytes.back() != kFieldEnd)
                ++fields;
            // A result has at least one column, so a row has at least one field.
            if (fields == 0)
                return fail({Errc::protocol_violation, "the gateway sent a row of no fields"});
            if (fields > options_.max_columns ||
                bytes.size() + fields * kFieldOverhead > options_.max_row_bytes) {
                return fail({Errc::protocol_violation,
                             "the gateway sent a row of " + std::to_string(fields) + " fields in " +
                                 std::to_string(bytes.size()) +
                                 " bytes, more than max_columns or max_row_bytes allow"});
            }
            row.assign_wire(bytes);  // holds no row end, so it is a row
            begin_ = end_;
            return {};
        }
        if (pending.size() > options_.max_row_bytes) {
            return fail({Errc::protocol_violation, "the gateway sent a row longer than " +
                                                       std::to_string(options_.max_row_bytes) +
                                                       " bytes"});
        }
        if (Status s = fill(deadline); !s)
            return s.error();
    }
}

}  // namespace dbferry::client::detail
