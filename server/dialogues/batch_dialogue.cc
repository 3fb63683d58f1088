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
#include "result_dialogue.h"

namespace dbferry::gateway {
namespace {

constexpr std::string_view kFeaturesOn = "FEATURES_ON";
constexpr std::string_view kBatchesFeature = "BATCHES";
constexpr std::string_view kMore = "MORE ";
// The line after the header and after each batch when rows are left: the client asks for
// more, or stops.
constexpr std::string_view kNext = "NEXT\r\n";
constexpr std::string_view kEnd = "END\r\n";
// The length that stands for NULL in place of a value's length.
constexpr std::uint32_t kNullLength = 0xffffffff;
// A batch ends early once its rows hold this many bytes, so that wide rows cannot make one
// batch hold much more than this.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// Room in front of a batch for its "ROWS m" CR LF line, which is written once m is known, so
// that the line and the rows leave in one send.
constexpr std::size_t kRowsLineRoom = 24;

bool EqualsUpper(std::string_view word, std::string_view upper) {
    return std::equal(word.begin(), word.end(), upper.begin(), upper.end(), [](char a, char b) {
        const auto c = static_cast<unsigned char>(a);
        return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : a) == b;
    });
}

// Appends n as 4 bytes, most significant first.
void AppendLength(std::string &out, std::uint32_t n) {
    const char bytes[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    out.append(bytes, sizeof bytes);
}

void AppendFramed(std::string &out, std::string_view bytes) {
    AppendLength(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// The rows the answer asks for: "MORE k" with k a decimal of 1 or more; nothing for any other
// answer, which stops the result.
std::optional<int> AskedRows(std::string_view answer) {
    if (!answer.starts_with(kMore) &&
        !(Fault("more-any-case") && answer.size() >= kMore.size() &&
          ::strncasecmp(answer.data(), kMore.data(), kMore.size()) == 0))
        return std::nullopt;
    const std::string_view digits = answer.substr(kMore.size());
    int rows = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rows);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        digits.front() < '0' || rows < 1)
        return std::nullopt;
    return rows;
}

// The setting whose limit a row of `size` bytes would pass, given what was sent before it;
// null when the row may go.
const char *LimitPassed(const Settings &run, std::uint64_t rows_sent, std::uint64_t bytes_sent,
                        std::uint64_t size) {
    if (run.max_result_rows > 0 && rows_sent >= run.max_result_rows)
        return "max_result_rows";
    if (run.max_result_bytes > 0 && bytes_sent + size > run.max_result_bytes)
        return "max_result_bytes";
    return nullptr;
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
    bool first = true;
    while (!words.empty()) {
        const std::size_t start = words.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        words.remove_prefix(start);
        const std::string_view word = words.substr(0, words.find(' '));
        words.remove_prefix(word.size());
        if (!first && EqualsUpper(word, kBatchesFeature))
            batches = true;
        first = false;
    }
    const int rows = session.run().result_batch_rows;
    session.set_batch_rows(batches ? rows : 0);
    std::string reply(kFeaturesOn);
    if (batches)
        reply.append(" ").append(kBatchesFeature).append(":").append(std::to_string(rows));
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
    out.assign("COLUMNS ").append(std::to_string(fields)).append(kLineEnd);
    for (const Column &column : result->Columns()) {
        AppendFramed(out, column.name);
        AppendFramed(out, column.type);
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
        const std::optional<int> asked = AskedRows(session.line());
        if (!asked)
            return Flow::Next();  // a stop: the result is released, a streamed one drained
        const int limit = std::min(*asked, session.batch_rows());

        out.assign(kRowsLineRoom, '\0');
        int rows = 0;
        const char *cut = nullptr;  // the setting that cut the result short
        while (values != nullptr && rows < limit && out.size() - kRowsLineRoom < kBatchBytes) {
            const unsigned long *lengths = result->Lengths();
            std::uint64_t size = std::uint64_t{4} * fields;
            for (unsigned i = 0; i < fields; ++i)
                size += values[i] != nullptr ? Value(values[i], lengths, i).size() : 0;
            if ((cut = LimitPassed(run, rows_sent, bytes_sent, size)) != nullptr)
                break;
            for (unsigned i = 0; i < fields; ++i) {
                if (values[i] == nullptr)
                    AppendLength(out, kNullLength);
                else
                    AppendFramed(out, Value(values[i], lengths, i));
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
            const std::string line = "ROWS " + std::to_string(rows) + std::string(kLineEnd);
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
