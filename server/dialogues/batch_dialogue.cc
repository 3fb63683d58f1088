// The negotiation of batched results and their dialogue: COLUMNS and the column entries, then
// MORE / ROWS until END, every value framed by its length.
#include "batch_dialogue.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fault_switch.h"
#include "line_framing.h"
#include "result_dialogue.h"

namespace dbferry::gateway {
namespace {

using protocol::append_framed;
using protocol::append_length;
using protocol::equals_upper;
using protocol::kBatchesFeature;
using protocol::kDetailsFeature;
using protocol::kFeaturesOn;
using protocol::kMore;
using protocol::kNullLength;
// The line after the header and after each batch when rows are left: the client asks for
// more, or stops; and the line that ends the result.
constexpr std::string_view kNext = "NEXT\r\n";
constexpr std::string_view kEnd = "END\r\n";
static_assert(kNext.substr(0, 4) == protocol::kNext && kNext.substr(4) == protocol::kLineEnd);
static_assert(kEnd.substr(0, 3) == protocol::kEnd && kEnd.substr(3) == protocol::kLineEnd);
// A batch ends early once its rows hold this many bytes, so that wide rows cannot make one
// batch hold much more than this.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// Room in front of a batch for its "ROWS m" CR LF line, which is written once m is known, so
// that the line and the rows leave in one send.
constexpr std::size_t kRowsLineRoom = 24;

// The rows the answer asks for, at most cap: "MORE k" with k a decimal of 1 or more, of any
// number of digits; nothing for any other answer, which stops the result.
std::optional<int> AskedRows(std::string_view answer, int cap) {
    if (!answer.starts_with(kMore) &&
        !(Fault("more-any-case") && answer.size() >= kMore.size() &&
          ::strncasecmp(answer.data(), kMore.data(), kMore.size()) == 0))
        return std::nullopt;
    std::string_view digits = answer.substr(kMore.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty())
        return std::nullopt;  // zero
    // A count of more digits than the cap has is more than the cap.
    const std::string cap_digits = std::to_string(cap);
    if (digits.size() > cap_digits.size())
        return cap;
    std::uint64_t rows = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), rows);
    return static_cast<int>(std::min(rows, static_cast<std::uint64_t>(cap)));
}

// Value i of the row just fetched, measured by the database's lengths, or up to its NUL when
// the database gives none.
std::string_view Value(const char *value, const unsigned long *lengths, unsigned i) {
    return lengths != nullptr ? std::string_view(value, lengths[i]) : std::string_view(value);
}

// Makes room for `size` bytes in text; when it must grow, the bytes it held are wiped where they
// were, as a pool process's next client must not find the rows of this one in its heap.
void GrowWiped(std::string &text, std::size_t size) {
    if (size <= text.capacity())
        return;
    std::string bigger;
    bigger.reserve(std::max(size, 2 * text.capacity()));
    bigger.assign(text);
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.swap(bigger);
}

// The rows of a batched result read from the database ahead of the client's MORE, each
// encoded as a batch carries it, and what follows the last of them. The next batch is read while
// the one before is on its way to the client (its bytes going into the socket as it takes
// them), so that the database is read while the client receives, and the batch asked for
// next is mostly ready when the MORE comes. What is held: the rows of one batch (at most the
// rows asked for, or the rows that pass kBatchBytes) and one row more, so that whether the batch
// is the last is known before it leaves; the rows of a result past a limit of max_result_rows
// or max_result_bytes are never read.
class RowsAhead {
  public:
    // What follows a batch: more rows, the end of the result, or a row that could not be read.
    enum class Ending { kNext, kEnd, kFailed };
    struct Batch {
        std::size_t rows = 0;
        Ending end = Ending::kNext;
        const char *cut = nullptr;  // the setting that ended the result at this batch, if one
    };

    // Reads result (whose first row, already fetched, is first) into bytes, which it owns
    // until it is destroyed.
    RowsAhead(QueryResult &result, const Settings &run, std::string &bytes,
              const char *const *first)
        : result_(result), run_(run), fields_(result.FieldCount()), bytes_(bytes), first_(first) {
        bytes_.clear();
    }
    RowsAhead(const RowsAhead &) = delete;
    RowsAhead &operator=(const RowsAhead &) = delete;

    // Reads rows ahead of the client's next answer until a batch of up to `rows` rows can be
    // taken, while the bytes of pending go to the client as its socket takes them; then sends
    // the rest of pending. The reading stops early once the client has spoken (its answer, a
    // stop, or its close, which is then seen without waiting for the database).
    Flow ReadWhileSending(Session &session, std::string_view &pending, std::size_t rows) {
        if (Flow sent = session.SendNow(pending); sent.ended())
            return sent;
        if (Flow read = Read(session, pending, rows, true); read.ended())
            return read;
        return session.Send(std::exchange(pending, {}));
    }

    // Reads rows until a batch of up to `rows` rows can be taken: the row behind it is held, or
    // the result's end; `ahead`: or until the client has spoken. Every kRowsBetweenSends rows
    // the socket is given what it takes of pending, and, ahead, the client is listened for.
    Flow Read(Session &session, std::string_view &pending, std::size_t rows, bool ahead = false) {
        std::size_t since_send = 0;
        while (end_ == Held::kRows && !Enough(rows)) {
            const char *const *values =
                first_ != nullptr ? std::exchange(first_, nullptr) : result_.FetchRow();
            if (values == nullptr) {
                end_ = result_.Failed() ? Held::kFailed : Held::kEnd;
                break;
            }
            const unsigned long *lengths = result_.Lengths();
            std::uint64_t size = std::uint64_t{4} * fields_;
            for (unsigned i = 0; i < fields_; ++i)
                size += values[i] != nullptr ? Value(values[i], lengths, i).size() : 0;
            if ((cut_ = ResultLimitPassed(run_, rows_read_, bytes_read_, size)) != nullptr) {
                end_ = Held::kCut;
                break;
            }
            GrowWiped(bytes_, bytes_.size() + size);
            for (unsigned i = 0; i < fields_; ++i) {
                if (values[i] == nullptr)
                    append_length(bytes_, kNullLength);
                else
                    append_framed(bytes_, Value(values[i], lengths, i));
            }
            ends_.push_back(bytes_.size());
            ++rows_read_;
            bytes_read_ += size;
            if (++since_send == kRowsBetweenSends) {
                since_send = 0;
                if (Flow sent = session.SendNow(pending); sent.ended())
                    return sent;
                if (ahead && pending.empty() && session.ClientSpoke())
                    break;
            }
        }
        return Flow::Next();
    }

    // Moves the next batch, of up to `rows` rows (Read for as many first), into out behind
    // `room` bytes, and tells what follows it. The batch ends as the result dialogue has always
    // ended it: after `rows` rows, after the row that takes its values to kBatchBytes, or at
    // the end of the result; a limit ends it only when the batch had room for the row the
    // limit stopped.
    Batch Take(std::size_t rows, std::string &out, std::size_t room) {
        Batch batch;
        std::size_t bytes = 0;
        while (batch.rows < ends_.size() && batch.rows < rows && bytes < kBatchBytes) {
            bytes = ends_[batch.rows];
            ++batch.rows;
        }
        GrowWiped(out, room + bytes + kEnd.size() + kNext.size());
        out.assign(room, '\0');
        out.append(bytes_, 0, bytes);
        bytes_.erase(0, bytes);
        ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(batch.rows));
        for (std::size_t &end : ends_)
            end -= bytes;
        if (!ends_.empty())
            return batch;
        if (end_ == Held::kEnd) {
            batch.end = Ending::kEnd;
        } else if (end_ == Held::kFailed) {
            batch.end = Ending::kFailed;
        } else if (end_ == Held::kCut && batch.rows < rows && bytes < kBatchBytes) {
            batch.end = Ending::kEnd;
            batch.cut = cut_;
        }
        return batch;
    }

  private:
    // What comes after the rows held: more rows (none read yet), the end, a row that could not
    // be read, or the row a limit stopped.
    enum class Held { kRows, kEnd, kFailed, kCut };
    // How many rows are read between two tries to give the socket more of a batch (and to see
    // whether the client has spoken).
    static constexpr std::size_t kRowsBetweenSends = 64;

    // Whether a batch of up to `rows` rows ends before the last row held.
    bool Enough(std::size_t rows) const {
        const std::size_t held = ends_.size();
        return held > rows || (held >= 2 && ends_[held - 2] >= kBatchBytes);
    }

    QueryResult &result_;
    const Settings &run_;
    const unsigned fields_;
    std::string &bytes_;             // the rows held, each as a batch carries it
    std::vector<std::size_t> ends_;  // where each row held ends in bytes_
    const char *const *first_;       // the first row, fetched before the header was sent
    Held end_ = Held::kRows;
    const char *cut_ = nullptr;
    std::uint64_t rows_read_ = 0;  // of the whole result, for its limits
    std::uint64_t bytes_read_ = 0;
};

}  // namespace

Flow Negotiate(Session &session) {
    std::string_view words = session.line();
    bool batches = false;
    bool details = false;
    bool first = true;
    while (!words.empty()) {
        const std::size_t start = words.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        words.remove_prefix(start);
        const std::string_view word = words.substr(0, words.find(' '));
        words.remove_prefix(word.size());
        if (!first && equals_upper(word, kBatchesFeature))
            batches = true;
        if (!first && equals_upper(word, kDetailsFeature))
            details = true;
        first = false;
    }
    const Settings &run = session.run();
    batches = batches && run.result_batches;
    details = details && run.reply_details;
    const int rows = run.result_batch_rows;
    session.set_batch_rows(batches ? rows : 0);
    session.set_details(details);
    std::string reply(kFeaturesOn);
    if (batches)
        reply.append(" ").append(protocol::kBatchesOffered).append(std::to_string(rows));
    if (details)
        reply.append(" ").append(kDetailsFeature);
    if (Flow sent = session.Reply(reply); sent.ended())
        return sent;
    session.trace().Line("Sending FEATURES_ON");
    return Flow::Next();
}

Flow RunBatchedQuery(Session &session) {
    Trace &trace = session.trace();
    std::unique_ptr<QueryResult> result;
    // One row is always read ahead, so that the batch holding the last row can say END at once
    // and the client never asks for a batch that would be empty; a row that cannot be read is
    // known before the batch in front of it leaves.
    const char *const *values = nullptr;
    if (Flow opened = OpenResult(session, result, values); opened.ended() || !result)
        return opened;
    const unsigned fields = result->FieldCount();

    std::string &out = session.row();
    out.assign(protocol::kColumns).append(std::to_string(fields)).append(kLineEnd);
    for (const Column &column : result->Columns()) {
        append_framed(out, column.name);
        append_framed(out, column.type);
    }
    out.append(values == nullptr ? kEnd : kNext);
    if (values == nullptr) {
        if (Flow sent = session.Send(out); sent.ended())
            return sent;
        trace.Line("Sending COLUMNS ", std::to_string(fields));
        trace.Line("END");
        return Flow::Next();
    }
    RowsAhead ahead(*result, session.run(), session.rows_ahead(), values);
    // The first batch is read while the header is on its way, for as many rows as the client
    // may ask; later ones for as many as it asked the last time.
    std::size_t expected = static_cast<std::size_t>(session.batch_rows());
    std::string_view pending = out;
    if (Flow sent = ahead.ReadWhileSending(session, pending, expected); sent.ended())
        return sent;
    trace.Line("Sending COLUMNS ", std::to_string(fields));

    std::uint64_t rows_sent = 0;
    for (;;) {
        if (Flow read = session.ReadLine(Awaiting::kAnswer); read.ended())
            return read;
        trace.EscapedLine("Answer: ", session.line());
        const std::optional<int> asked = AskedRows(session.line(), session.batch_rows());
        if (!asked)
            return Flow::Next();  // a stop: the result is released, a streamed one drained
        expected = static_cast<std::size_t>(*asked);
        if (Flow read = ahead.Read(session, pending, expected); read.ended())
            return read;

        const RowsAhead::Batch batch = ahead.Take(expected, out, kRowsLineRoom);
        for (std::size_t i = 0; i < batch.rows; ++i) {
            ++rows_sent;
            session.counters().RowSent();
        }
        session.entry().Rows(rows_sent);
        std::size_t start = kRowsLineRoom;
        if (batch.rows > 0) {
            const std::string line =
                std::string(protocol::kRows) + std::to_string(batch.rows) + std::string(kLineEnd);
            start -= line.size();
            std::memcpy(out.data() + start, line.data(), line.size());
        }
        const bool done = batch.end == RowsAhead::Ending::kEnd;
        if (batch.end != RowsAhead::Ending::kFailed)
            out.append(done ? kEnd : kNext);
        pending = std::string_view(out).substr(start);
        if (done || batch.end == RowsAhead::Ending::kFailed) {
            if (Flow sent = session.Send(pending); sent.ended())
                return sent;
        } else if (Flow sent = ahead.ReadWhileSending(session, pending, expected); sent.ended()) {
            return sent;
        }
        if (batch.rows > 0)
            trace.Line("Sending ROWS ", std::to_string(batch.rows));
        if (batch.end == RowsAhead::Ending::kFailed)
            return ReplyNoResult(session);
        if (batch.cut != nullptr) {
            result.reset();
            session.RecordFromClient(std::string("Result cut short by ") + batch.cut);
        }
        if (done) {
            trace.Line("END");
            return Flow::Next();
        }
    }
}

}  // namespace dbferry::gateway
