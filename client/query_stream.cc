// The rows of one query: the client's side of the gateway's result dialogue (READY, then for each
// row STRING / WAIT / row / OK, then END / OK_END) and its early stop.
#include <dbferry/client.hpp>

#include "channel.h"
#include "wire.h"

namespace dbferry::client {

using detail::Phase;

QueryStream::QueryStream(QueryStream &&other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      row_(std::move(other.row_)),
      status_(std::move(other.status_)) {}

QueryStream &QueryStream::operator=(QueryStream &&other) noexcept {
    if (this != &other) {
        (void)stop();
        channel_ = std::exchange(other.channel_, nullptr);
        row_ = std::move(other.row_);
        status_ = std::move(other.status_);
    }
    return *this;
}

QueryStream::~QueryStream() {
    (void)stop();
}

bool QueryStream::done() const noexcept {
    return channel_ == nullptr;
}

Result<bool> QueryStream::next() {
    if (!status_)
        return status_.error();
    if (channel_ == nullptr)
        return false;
    detail::Channel &ch = *channel_;
    auto finish = [&](Error error) -> Result<bool> {
        channel_ = nullptr;
        status_ = error;
        return error;
    };
    Status answered;
    if (ch.phase == Phase::owe_ready) {
        answered = ch.send_line(detail::kReady);
    } else if (ch.phase == Phase::owe_row_ack) {
        answered = ch.send_line(detail::kRowOk);
    } else {
        return finish({Errc::not_connected, "the connection was closed during the query"});
    }
    if (!answered)
        return finish(answered.error());
    auto line = ch.read_line();
    if (!line)
        return finish(line.error());
    if (*line == detail::kString) {
        if (Status s = ch.send_line(detail::kWait); !s)
            return finish(s.error());
        if (Status s = ch.read_row(row_); !s)
            return finish(s.error());
        ch.phase = Phase::owe_row_ack;
        return true;
    }
    if (*line == detail::kEnd) {
        // The gateway reads this line and answers nothing.
        if (Status s = ch.send_line(detail::kEndOk); !s)
            return finish(s.error());
        ch.phase = Phase::idle;
        channel_ = nullptr;
        row_ = Row();
        return false;
    }
    return finish(ch.fail(
        {Errc::protocol_violation, "unexpected line in a result: " + detail::printable(*line)}));
}

Status QueryStream::stop() {
    if (channel_ == nullptr)
        return status_;
    detail::Channel &ch = *std::exchange(channel_, nullptr);
    row_ = Row();
    if (ch.phase != Phase::owe_ready && ch.phase != Phase::owe_row_ack)
        return status_;
    // Any answer but the expected one ends the gateway's row loop; it sends nothing more and
    // takes the next line as a request.
    ch.phase = Phase::idle;
    if (Status s = ch.send_line(detail::kStop); !s)
        status_ = s;
    return status_;
}

QueryStream::iterator &QueryStream::iterator::operator++() {
    auto more = stream_->next();
    if (!more || !*more)
        stream_ = nullptr;
    return *this;
}

QueryStream::iterator QueryStream::begin() {
    iterator it(this);
    return ++it;
}

}  // namespace dbferry::client
