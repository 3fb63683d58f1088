// The rows of one query: the client's side of the gateway's result dialogues (the stock one:
// READY, then for each row STRING / WAIT / row / OK, then END / OK_END; the batched one: the
// header, then MORE / ROWS until END) and their early stop.
#include <dbferry/client.hpp>

#include <algorithm>

#include "channel.h"
#include "wire.h"

namespace dbferry::client {

using detail::Phase;

QueryStream::QueryStream(QueryStream &&other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      row_(std::move(other.row_)),
      status_(std::move(other.status_)),
      batched_(other.batched_),
      columns_(std::move(other.columns_)),
      batch_(std::move(other.batch_)),
      batch_size_(std::exchange(other.batch_size_, 0)),
      next_(other.next_),
      asked_(other.asked_),
      after_(other.after_),
      after_error_(std::move(other.after_error_)),
      stop_asked_(other.stop_asked_),
      stopped_(other.stopped_) {}

QueryStream &QueryStream::operator=(QueryStream &&other) noexcept {
    if (this != &other) {
        (void)stop();
        channel_ = std::exchange(other.channel_, nullptr);
        row_ = std::move(other.row_);
        status_ = std::move(other.status_);
        batched_ = other.batched_;
        columns_ = std::move(other.columns_);
        batch_ = std::move(other.batch_);
        batch_size_ = std::exchange(other.batch_size_, 0);
        next_ = other.next_;
        asked_ = other.asked_;
        after_ = other.after_;
        after_error_ = std::move(other.after_error_);
        stop_asked_ = other.stop_asked_;
        stopped_ = other.stopped_;
    }
    return *this;
}

QueryStream::~QueryStream() {
    (void)stop();
}

bool QueryStream::done() const noexcept {
    return channel_ == nullptr;
}

namespace {

// After a stop sent ahead reached a gateway that had ended the result with a failure: the
// gateway read the stop as a request and refused it.
Status read_refused_stop(detail::Channel &ch) {
    auto line = ch.read_line();
    if (!line)
        return line.error();
    if (*line != detail::kWrongOperator) {
        return ch.fail({Errc::protocol_violation,
                        "unexpected reply to a stop after a result: " + detail::printable(*line)});
    }
    return {};
}

}  // namespace

bool QueryStream::stop_asked() {
    if (!stop_asked_ && channel_ != nullptr && channel_->options().stop_requested)
        stop_asked_ = channel_->options().stop_requested();
    return stop_asked_;
}

Result<bool> QueryStream::stop_asked_for() {
    if (Status s = stop(); !s)
        return s.error();
    return false;
}

Result<bool> QueryStream::next() {
    Result<bool> more = detail::without_bad_alloc(channel_, [this] { return read_next(); });
    if (!more && more.error().code == Errc::out_of_memory) {
        // What the failed reading held is let go at once.
        channel_ = nullptr;
        row_ = Row();
        batch_ = {};
        batch_size_ = 0;
        status_ = more.error();
    }
    return more;
}

Result<bool> QueryStream::read_next() {
    if (!status_)
        return status_.error();
    if (batched_)
        return next_batched();
    if (channel_ == nullptr)
        return false;
    detail::Channel &ch = *channel_;
    auto finish = [&](Error error) -> Result<bool> {
        channel_ = nullptr;
        status_ = error;
        return error;
    };
    if ((ch.phase == Phase::owe_ready || ch.phase == Phase::owe_row_ack) && stop_asked())
        return stop_asked_for();
    Status answered;
    // With pipeline_rows a row is answered with OK and, already, the next WAIT.
    bool waited = false;
    if (ch.phase == Phase::owe_ready) {
        answered = ch.send_line(detail::kReady);
    } else if (ch.phase == Phase::owe_row_ack) {
        waited = ch.options().pipeline_rows;
        answered = ch.send_line(waited ? detail::kRowOkWait : detail::kRowOk);
    } else {
        return finish({Errc::not_connected, "the connection was closed during the query"});
    }
    if (!answered)
        return finish(answered.error());
    // Until the reply comes a stop may be said ahead of it, unless a WAIT went ahead already.
    ch.may_stop_ahead = !waited;
    auto line = ch.read_line();
    ch.may_stop_ahead = false;
    const bool ahead = std::exchange(ch.stopped_ahead, false);
    if (!line)
        return finish(line.error());
    if (*line == detail::kString) {
        // A stop sent ahead answers this STRING. Otherwise an answer is owed as after a row,
        // and any line but WAIT stops.
        ch.phase = ahead ? Phase::idle : Phase::owe_row_ack;
        if (ahead || (!waited && stop_asked()))
            return stop_asked_for();
        if (Status s = waited ? Status() : ch.send_line(detail::kWait); !s)
            return finish(s.error());
        if (Status s = ch.read_row(row_); !s)
            return finish(s.error());
        if (stop_asked())
            return stop_asked_for();
        return true;
    }
    if (*line == detail::kEnd) {
        // The gateway reads one line after END and answers nothing: a WAIT or a stop sent
        // ahead is it.
        if (Status s = waited || ahead ? Status() : ch.send_line(detail::kEndOk); !s)
            return finish(s.error());
        ch.phase = Phase::idle;
        channel_ = nullptr;
        row_ = Row();
        return false;
    }
    // A streamed result the gateway could not read to its end: the rows before were whole, and
    // the gateway reads the next line as a request.
    if (auto failure = detail::result_failure(*line)) {
        if (Status s = ch.read_error_details(*failure); !s)
            return finish(s.error());
        if (Status s = ahead ? read_refused_stop(ch) : Status(); !s)
            return finish(s.error());
        ch.phase = Phase::idle;
        return finish(*std::move(failure));
    }
    return finish(ch.fail(
        {Errc::protocol_violation, "unexpected line in a result: " + detail::printable(*line)}));
}

Status QueryStream::stop() {
    if (channel_ == nullptr)
        return status_;
    // A batch asked for ahead is on its way: it is read and dropped, and only then can the
    // stop be said (unless that batch was the last).
    if (channel_->phase == Phase::batch_due) {
        if (Status s = detail::without_bad_alloc(channel_, [this] { return receive_batch(false); });
            !s)
            status_ = s;
    }
    stopped_ = true;
    detail::Channel &ch = *std::exchange(channel_, nullptr);
    row_ = Row();
    batch_.clear();
    batch_size_ = 0;
    next_ = 0;
    ch.unpin();
    if (ch.phase != Phase::owe_ready && ch.phase != Phase::owe_row_ack &&
        ch.phase != Phase::owe_more)
        return status_;
    // Any answer but the expected one ends the gateway's row loop; it sends nothing more and
    // takes the next line as a request.
    ch.phase = Phase::idle;
    if (Status s = ch.send_line(detail::kStop); !s)
        status_ = s;
    return status_;
}

Status QueryStream::read_header(std::size_t count) {
    detail::Channel &ch = *channel_;
    batched_ = true;
    if (count > ch.options().max_columns) {
        return ch.fail({Errc::protocol_violation, "the gateway announced " + std::to_string(count) +
                                                      " columns, more than " +
                                                      std::to_string(ch.options().max_columns)});
    }
    const detail::Deadline deadline = detail::deadline_after(ch.options().timeout);
    columns_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Column column;
        for (std::string *text : {&column.name, &column.type}) {
            auto value = ch.read_framed(detail::kReplyLimit, deadline);
            if (!value)
                return value.error();
            if (!*value)
                return ch.fail({Errc::protocol_violation, "a column of the header is NULL"});
            text->assign(**value);
        }
        columns_.push_back(std::move(column));
    }
    auto line = ch.read_line();
    if (!line)
        return line.error();
    return read_after(*line, true);
}

Status QueryStream::read_after(std::string_view line, bool ask) {
    detail::Channel &ch = *channel_;
    ch.phase = Phase::idle;
    ch.may_stop_ahead = false;
    if (std::exchange(ch.stopped_ahead, false)) {
        // The stop sent ahead answers a NEXT; after END or a failure the gateway read it as a
        // request. Either way the result is over, and its rows not handed out are dropped.
        stop_asked_ = true;
        after_ = After::end;
        if (line == detail::kNext)
            return {};
        if (auto failure = detail::result_failure(line)) {
            if (Status s = ch.read_error_details(*failure); !s)
                return s;
            after_ = After::error;
            after_error_ = *std::move(failure);
        } else if (line != detail::kEnd) {
            return ch.fail({Errc::protocol_violation,
                            "unexpected line in a result: " + detail::printable(line)});
        }
        return read_refused_stop(ch);
    }
    if (line == detail::kNext) {
        ch.phase = Phase::owe_more;
        after_ = After::more;
        if (!ask || stop_asked())
            return {};
        // The next batch is asked for at once: the gateway builds and sends it while the rows
        // of this one are used, so a batch costs no wait of its own.
        const std::size_t asked = std::max<std::size_t>(ch.options().batch_rows, 1);
        if (Status s = ch.send_line(std::string(detail::kMore) + std::to_string(asked)); !s)
            return s;
        ch.phase = Phase::batch_due;
        asked_ = asked;
    } else if (line == detail::kEnd) {
        after_ = After::end;
    } else if (auto failure = detail::result_failure(line)) {
        if (Status s = ch.read_error_details(*failure); !s)
            return s;
        after_ = After::error;
        after_error_ = *std::move(failure);
    } else {
        return ch.fail(
            {Errc::protocol_violation, "unexpected line in a result: " + detail::printable(line)});
    }
    return {};
}

Status QueryStream::receive_batch(bool ask) {
    detail::Channel &ch = *channel_;
    // The rows of the batch before are handed out: their bytes may go.
    ch.unpin();
    batch_.clear();
    batch_size_ = 0;
    next_ = 0;
    // Until the line after the batch is read, a stop may be said ahead of it.
    ch.may_stop_ahead = true;
    auto line = ch.read_line();
    if (!line)
        return line.error();
    const auto rows = detail::batch_rows(*line, asked_);
    if (!rows) {
        // No rows: the result ended at a limit, or failed, right where this batch would start.
        if (*line == detail::kNext) {
            return ch.fail(
                {Errc::protocol_violation, "the gateway sent an empty batch that is not the last"});
        }
        return read_after(*line, ask);
    }
    if (!*rows)
        return ch.fail(rows->error());
    const detail::Deadline deadline = detail::deadline_after(ch.options().timeout);
    const std::size_t limit = ch.options().max_row_bytes;
    const std::size_t fields = columns_.size();
    // The values stay in the connection's buffer, where the rows handed out view them: one
    // offset and one length per value, and no copy of a value's bytes. The array grows as
    // values arrive (a peer's row count alone reserves nothing) and keeps its memory from batch
    // to batch.
    ch.pin();
    for (std::size_t r = 0; r < rows->value(); ++r) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < fields; ++i) {
            // What the row keeps for this field comes off the bound before its value is read.
            if (limit - bytes < kFieldOverhead) {
                return ch.fail({Errc::protocol_violation,
                                "the gateway sent a row of more than " + std::to_string(limit) +
                                    " bytes (its values and " + std::to_string(kFieldOverhead) +
                                    " bytes for each field)"});
            }
            bytes += kFieldOverhead;
            auto value = ch.read_framed(limit - bytes, deadline);
            if (!value)
                return value.error();
            if (*value) {
                bytes += (*value)->size();
                batch_.push_back(ch.read_since_pin() - (*value)->size());
                batch_.push_back((*value)->size());
            } else {
                batch_.push_back(0);
                batch_.push_back(Row::kNullField);
            }
        }
    }
    batch_size_ = rows->value();
    auto after = ch.read_line();
    if (!after)
        return after.error();
    return read_after(*after, ask);
}

Result<bool> QueryStream::next_batched() {
    for (;;) {
        // A stop asked for drops the rows not handed out; a failure that ended the result
        // already is still told.
        if (channel_ != nullptr && stop_asked()) {
            if (after_ != After::error)
                return stop_asked_for();
            batch_size_ = 0;
        }
        if (next_ < batch_size_) {
            const std::size_t fields = columns_.size();
            row_.view(channel_->pinned_data(), batch_.data() + 2 * fields * next_++, fields);
            return true;
        }
        if (channel_ == nullptr)
            return false;
        if (after_ != After::more) {
            channel_->unpin();
            channel_ = nullptr;
            row_ = Row();
            batch_.clear();
            batch_size_ = 0;
            if (after_ == After::end)
                return false;
            status_ = after_error_;
            return after_error_;
        }
        if (channel_->phase != Phase::batch_due) {
            channel_->unpin();
            channel_ = nullptr;
            status_ = Error{Errc::not_connected, "the connection was closed during the query"};
            return status_.error();
        }
        if (Status s = receive_batch(true); !s) {
            channel_->unpin();
            channel_ = nullptr;
            batch_.clear();
            batch_size_ = 0;
            status_ = s;
            return s.error();
        }
    }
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
