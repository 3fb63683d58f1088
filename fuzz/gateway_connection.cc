// Fuzz target: a connection process's request loop (framing, dispatch, login, statements and the
// result dialogue) fed with arbitrary client bytes in arbitrary pieces, over the in-memory
// database, in each of the four builds.
//
// Input: byte 0 chooses the build (bits 0-1), the piece sizes (bits 2-3) and a send that fails
// (bits 4-7, 0 for none); byte 1 seeds the piece sizes, and its bit 7 offers batched results
// (result_batches, batches of at most kBatchRows rows); the rest is what the client sends.
//
// Besides crashes and sanitizer reports it checks what the client and the operator see: every
// message sent is a known reply with its CR LF, or the next row of the result being streamed in
// its wire form, or with batched results the header or the next batch of the result in theirs;
// the database is never used without a connection; no password of a login shows
// in the trace; the process ends with status 0 or 1.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <protocol/wire.h>

#include "build_settings.h"
#include "channel.h"
#include "connection.h"
#include "event_log.h"
#include "fake_database.h"
#include "session.h"
#include "trace.h"
#include "violation.h"

namespace dbferry::gateway {
namespace {

using dbferry::fuzz::Violation;

// The client's side of the stream: the input handed out in pieces whose sizes follow a small
// generator, and every send handed to a check as one message.
class PieceChannel final : public Channel {
  public:
    PieceChannel(std::string_view input, unsigned mode, unsigned seed, unsigned failing_send,
                 std::function<void(std::string_view)> check)
        : input_(input),
          mode_(mode),
          state_(seed * 2654435761u + 1),
          failing_send_(failing_send),
          check_(std::move(check)) {
        NextPiece();
    }

    ssize_t Receive(void *buffer, std::size_t size) override { return Take(buffer, size, true); }
    ssize_t Peek(void *buffer, std::size_t size) override { return Take(buffer, size, false); }
    ssize_t Send(const void *buffer, std::size_t size) override {
        if (closed_)
            Violation("send after close");
        if (++sends_ == failing_send_) {
            errno = EPIPE;
            return -1;
        }
        check_(std::string_view(static_cast<const char *>(buffer), size));
        return static_cast<ssize_t>(size);
    }
    void Close() override { closed_ = true; }

  private:
    ssize_t Take(void *buffer, std::size_t size, bool consume) {
        if (closed_)
            Violation("receive after close");
        if (input_.empty())
            return 0;
        const std::size_t n = std::min({size, piece_, input_.size()});
        std::copy_n(input_.data(), n, static_cast<char *>(buffer));
        if (consume) {
            input_.remove_prefix(n);
            piece_ -= n;
            if (piece_ == 0)
                NextPiece();
        }
        return static_cast<ssize_t>(n);
    }

    void NextPiece() {
        static constexpr std::size_t kLargest[] = {1, 7, 300, 1 << 16};
        state_ = state_ * 1103515245u + 12345u;
        piece_ = 1 + (state_ >> 8) % kLargest[mode_];
    }

    std::string_view input_;
    unsigned mode_;
    std::uint32_t state_;
    std::size_t piece_ = 0;
    unsigned failing_send_;
    unsigned sends_ = 0;
    bool closed_ = false;
    std::function<void(std::string_view)> check_;
};

// The database's answers follow from the query text alone, with words a fuzzer finds quickly:
// FAIL makes a query fail, NOSTORE makes storing fail, RETURNING gives a statement rows. The
// rows' values are pieces of the text, so every byte a request can carry reaches a row.
testing::FakeAnswer AnswerFor(std::string_view text) {
    testing::FakeAnswer answer;
    answer.runs = text.find("FAIL") == std::string_view::npos;
    answer.stores = text.find("NOSTORE") == std::string_view::npos;
    answer.pending = text.find("RETURNING") != std::string_view::npos;
    answer.affected = text.size() * 0x9E3779B97F4A7C15ull;
    answer.fields = 1 + static_cast<unsigned>(text.size() % 3);
    const std::size_t rows = std::count(text.begin(), text.end(), ',') % 5;
    for (std::size_t r = 0; r < rows; ++r) {
        testing::FakeRow row;
        for (unsigned f = 0; f < answer.fields; ++f) {
            const std::size_t at = (r * 7 + f * 3) % text.size();
            if ((r + f) % 4 == 3)
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(text.substr(at, 1 + (r + 2 * f) % 9)));
        }
        answer.rows.push_back(std::move(row));
    }
    return answer;
}

// A row in its wire form, built here from the definition: each value and 0x03, then 0x06 0x05.
std::string WireRow(const testing::FakeRow &row) {
    std::string wire;
    for (const auto &value : row) {
        // a value is a text: it ends at a NUL
        protocol::append_field(wire, value ? value->c_str() : "");
    }
    return wire.append(protocol::kRowEnd);
}

// The most rows of a batch when batched results are offered: small, so results span batches.
constexpr int kBatchRows = 2;

// Takes a framed text off the front of `bytes`: its bytes, or nullopt for NULL; false when the
// frame is not whole.
bool TakeFramed(std::string_view &bytes, std::optional<std::string_view> &value) {
    if (bytes.size() < protocol::kLengthBytes)
        return false;
    const std::uint32_t length = protocol::length_at(bytes);
    bytes.remove_prefix(protocol::kLengthBytes);
    if (length == protocol::kNullLength) {
        value.reset();
        return true;
    }
    if (bytes.size() < length)
        return false;
    value = bytes.substr(0, length);
    bytes.remove_prefix(length);
    return true;
}

// Takes "PREFIX n" CR LF off the front of `bytes`: n, or -1 when the line is not such a line.
long TakeCountLine(std::string_view &bytes, std::string_view prefix) {
    const std::size_t end = bytes.find(protocol::kLineEnd);
    if (!bytes.starts_with(prefix) || end == std::string_view::npos || end == prefix.size())
        return -1;
    long n = 0;
    for (const char c : bytes.substr(prefix.size(), end - prefix.size())) {
        if (c < '0' || c > '9' || n > 1000000)
            return -1;
        n = n * 10 + (c - '0');
    }
    bytes.remove_prefix(end + protocol::kLineEnd.size());
    return n;
}

// The line that may close a header or a batch, alone in what is left.
bool IsClosingLine(std::string_view rest) {
    return rest == "NEXT\r\n" || rest == "END\r\n" || rest == "ERROR STORE\r\n" ||
           rest == "ERROR SELECT\r\n";
}

// The header of the last query's batched result ("COLUMNS n", each column's name and type) or
// its next batch ("ROWS m", then m rows of framed values equal to the next rows of the result,
// NULL framed as NULL), each closed by its line; next_row moves past a batch's rows.
bool IsBatchedPart(std::string_view message, const testing::FakeAnswer &last,
                   std::size_t &next_row) {
    std::string_view rest = message;
    std::optional<std::string_view> value;
    if (const long columns = TakeCountLine(rest, protocol::kColumns); columns >= 0) {
        if (static_cast<unsigned long>(columns) != last.fields)
            return false;
        for (long i = 0; i < columns; ++i) {
            if (!TakeFramed(rest, value) || value != std::to_string(i + 1) ||
                !TakeFramed(rest, value) || value != "VARCHAR")
                return false;
        }
        return rest == "NEXT\r\n" || rest == "END\r\n";
    }
    const long rows = TakeCountLine(rest, protocol::kRows);
    if (rows < 1 || rows > kBatchRows ||
        next_row + static_cast<std::size_t>(rows) > last.rows.size())
        return false;
    for (long r = 0; r < rows; ++r) {
        const testing::FakeRow &row = last.rows[next_row + static_cast<std::size_t>(r)];
        for (unsigned f = 0; f < last.fields; ++f) {
            if (!TakeFramed(rest, value))
                return false;
            const bool present = f < row.size() && row[f];
            if (present != value.has_value() || (present && *value != *row[f]))
                return false;
        }
    }
    if (!IsClosingLine(rest))
        return false;
    next_row += static_cast<std::size_t>(rows);
    return true;
}

bool IsReply(std::string_view message, const testing::FakeAnswer &last, bool counts_rows) {
    static constexpr std::string_view kReplies[] = {
        "CONNECTDB_OK",          "CONNECTDB_NO", "EXECUTE_NO",  "Cannot drop database",
        "WRONG_OPERATOR",        "ERROR SELECT", "ERROR STORE", "BEGIN",
        "DISCONNECTDB_OK",       "STRING",       "END",         "FEATURES_ON",
        "FEATURES_ON BATCHES:2",
    };
    static_assert(kBatchRows == 2, "the offer above names the batch size");
    if (!message.ends_with(kLineEnd))
        return false;
    message.remove_suffix(kLineEnd.size());
    for (std::string_view reply : kReplies) {
        if (message == reply)
            return true;
    }
    if (!counts_rows)
        return message == "EXECUTE_OK";
    // The count is the affected rows as a signed 32-bit number.
    const auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(last.affected));
    return message == "EXECUTE_OK," + std::to_string(count);
}

// A password the check can look for: letters and digits, with at least one of each, and found
// only once in the whole input. The trace holds fixed texts and pieces of the input cut at blanks
// and line ends, so such a password can appear in it only where the gateway wrote it.
bool IsTraceable(std::string_view password, std::string_view input) {
    if (password.size() < 4)
        return false;
    bool letter = false;
    bool digit = false;
    for (char c : password) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else
            return false;
    }
    const std::size_t first = input.find(password);
    return letter && digit && input.find(password, first + 1) == std::string_view::npos;
}

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

int TraceFile() {
    static const int fd = [] {
        const int made = ::memfd_create("trace", 0);
        if (made < 0)
            Violation("no memory file for the trace");
        return made;
    }();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        Violation("cannot reset the trace file");
    return fd;
}

}  // namespace
}  // namespace dbferry::gateway

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace dbferry::gateway;
    if (size < 2)
        return 0;
    const BuildSettings &settings = kBuilds[data[0] & 3];
    const std::string_view input(reinterpret_cast<const char *>(data + 2), size - 2);
    Settings run = DefaultSettings();
    run.result_batches = (data[1] & 0x80) != 0;
    run.result_batch_rows = kBatchRows;

    testing::FakeDatabase database;
    testing::FakeAnswer last;
    std::size_t next_row = 0;  // of the last query's rows
    database.accepts = [](const testing::FakeLogin &login) { return login.host != "down"; };
    database.selects = [](std::string_view name) { return name != "gone"; };
    database.answers = [&](std::string_view text) {
        next_row = 0;
        return last = AnswerFor(text);
    };
    // Rows go out in order, each one once: alone, or right behind its STRING when the client's
    // WAIT had come with its answer to the row before.
    const auto check = [&](std::string_view message) {
        if (IsReply(message, last, settings.reply_counts_rows))
            return;
        if (message.starts_with("STRING\r\n"))
            message.remove_prefix(std::string_view("STRING\r\n").size());
        if (next_row < last.rows.size() && message == WireRow(last.rows[next_row])) {
            ++next_row;
            return;
        }
        if (run.result_batches && IsBatchedPart(message, last, next_row))
            return;
        Violation("message that is neither a reply nor the next row", message);
    };
    PieceChannel channel(input, (data[0] >> 2) & 3, data[1], data[0] >> 4, check);

    static const EventLog log("/dev/null");
    const int trace_fd = TraceFile();
    int status;
    {
        Trace trace(trace_fd);
        Session session(channel, database, trace, log, settings, run);
        status = RunRequestLoop(session);
    }

    if (status != 0 && status != 1)
        Violation("exit status", std::to_string(status));
    if (database.calls_without_connection != 0)
        Violation("database used without a connection");

    const std::string trace = ReadAll(trace_fd);
    for (const testing::FakeLogin &login : database.logins) {
        if (IsTraceable(login.password, input) && trace.find(login.password) != std::string::npos)
            Violation("password in the trace", login.password);
    }
    return 0;
}
