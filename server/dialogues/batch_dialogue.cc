// The negotiation of batched results and their dialogue: COLUMNS and the column entries, then
// MORE / ROWS until END, every value framed by its length.
#include "batch_dialogue.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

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
    const Settings &run = session.run();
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
    if (Flow sent = session.Send(out); sent.ended())
        return sent;
    trace.Line("Sending COLUMNS ", std::to_string(fields));
    if (values == nullptr) {
        trace.Line("END");
        return Flow::Next();
    }

    std::uint64_t rows_sent = 0;
    std::uint64_t bytes_sent = 0;
    for (;;) {
        if (Flow read = session.ReadLine(Awaiting::kAnswer); read.ended())
            return read;
        trace.EscapedLine("Answer: ", session.line());
        const std::optional<int> asked = AskedRows(session.line(), session.batch_rows());
        if (!asked)
            return Flow::Next();  // a stop: the result is released, a streamed one drained
        const int limit = *asked;

        out.assign(kRowsLineRoom, '\0');
        int rows = 0;
        const char *cut = nullptr;  // the setting that cut the result short
        while (values != nullptr && rows < limit && out.size() - kRowsLineRoom < kBatchBytes) {
            const unsigned long *lengths = result->Lengths();
            std::uint64_t size = std::uint64_t{4} * fields;
            for (unsigned i = 0; i < fields; ++i)
                size += values[i] != nullptr ? Value(values[i], lengths, i).size() : 0;
            if ((cut = ResultLimitPassed(run, rows_sent, bytes_sent, size)) != nullptr)
                break;
            for (unsigned i = 0; i < fields; ++i) {
                if (values[i] == nullptr)
                    append_length(out, kNullLength);
                else
                    append_framed(out, Value(values[i], lengths, i));
            }
            ++rows;
            ++rows_sent;
            session.counters().RowSent();
            session.entry().Rows(rows_sent);
            bytes_sent += size;
            values = result->FetchRow();
        }
        const bool failed = values == nullptr && cut == nullptr && result->Failed();
        const bool done = values == nullptr || cut != nullptr;
        std::size_t start = kRowsLineRoom;
        if (rows > 0) {
            const std::string line =
                std::string(protocol::kRows) + std::to_string(rows) + std::string(kLineEnd);
            start -= line.size();
            std::memcpy(out.data() + start, line.data(), line.size());
        }
        if (!failed)
            out.append(done ? kEnd : kNext);
        if (Flow sent = session.Send(std::string_view(out).substr(start)); sent.ended())
            return sent;
        if (rows > 0)
            trace.Line("Sending ROWS ", std::to_string(rows));
        if (failed)
            return ReplyNoResult(session);
        if (cut != nullptr) {
            result.reset();
            session.RecordFromClient(std::string("Result cut short by ") + cut);
        }
        if (done) {
            trace.Line("END");
            return Flow::Next();
        }
    }
}

}  // namespace dbferry::gateway
