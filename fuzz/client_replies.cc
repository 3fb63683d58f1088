// Fuzz target: the client library's reading of what a gateway sends (reply lines, the result
// dialogue's rows, the statement replies), over a socket pair that carries the fuzz input.
//
// Input: byte 0 chooses the row limit (Options::max_row_bytes); the rest is the gateway's
// stream. The target reads it as a client would: a reply line; after BEGIN the lines of the
// result dialogue and after each STRING a row; any other line is decoded as a statement reply.
//
// Besides crashes and sanitizer reports it checks that every line and row read is exactly the
// next bytes of the stream (a line and its CR LF; a row's fields with their field ends and the
// row end), that a statement reply's count is the number the reply spells, and that every
// error message is one line of printable text.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "channel.h"
#include "socket.h"
#include "violation.h"
#include "wire.h"

namespace {

using dbferry::fuzz::Violation;

using namespace dbferry::client;

void CheckMessage(const Error &error) {
    for (char c : error.message) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            Violation("error message with an unprintable byte", error.message);
    }
}

// The stream as the target has seen it consumed so far.
struct Stream {
    std::string_view bytes;
    std::size_t at = 0;

    // Takes what, which must be the next bytes.
    bool Take(std::string_view what) {
        if (bytes.substr(at, what.size()) != what)
            return false;
        at += what.size();
        return true;
    }
};

// A row's wire form, field ends and row end included. A row whose last field lacks its field
// end is given in both forms; the stream must hold one of them.
void TakeRow(Stream &stream, const Row &row) {
    std::string joined;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            joined.push_back(detail::kFieldEnd);
        joined.append(row[i]);
    }
    std::string ended = joined;
    if (!row.empty())
        ended.push_back(detail::kFieldEnd);
    if (stream.Take(ended + std::string(detail::kRowEnd)))
        return;
    if (!row.empty() && stream.Take(joined + std::string(detail::kRowEnd)))
        return;
    Violation("row that is not the next bytes of the stream", joined);
}

void CheckExecuteReply(std::string_view line) {
    const Result<ExecuteResult> reply = detail::decode_execute_reply(line);
    if (!reply) {
        CheckMessage(reply.error());
        return;
    }
    if (!reply->affected_rows) {
        if (line != detail::kExecuteOk)
            Violation("statement reply decoded without a count", line);
        return;
    }
    // The count as the reply spells it, leading zeros aside.
    std::string_view digits = line.substr(line.find(',') + 1);
    const bool negative = digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    const std::int64_t count = *reply->affected_rows;
    const std::string spelled = (negative && count != 0 ? "-" : "") + std::string(digits);
    if (!line.starts_with("EXECUTE_OK,") || std::to_string(count) != spelled)
        Violation("statement reply decoded to another count", line);
}

// Reads lines (and rows where the dialogue has them) until the stream fails or ends.
void ReadAll(detail::Channel &channel, Stream &stream) {
    bool in_result = false;
    Row row;
    for (;;) {
        Result<std::string_view> line = channel.read_line();
        if (!line) {
            CheckMessage(line.error());
            return;
        }
        if (line->find(detail::kLineEnd) != std::string_view::npos ||
            !stream.Take(std::string(*line) + std::string(detail::kLineEnd)))
            Violation("line that is not the next bytes of the stream", *line);
        if (!in_result) {
            if (*line == detail::kBegin)
                in_result = true;
            else
                CheckExecuteReply(*line);
            continue;
        }
        if (*line == detail::kEnd) {
            in_result = false;
        } else if (*line == detail::kString) {
            if (Status read = channel.read_row(row); !read) {
                CheckMessage(read.error());
                return;
            }
            TakeRow(stream, row);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The socket pair holds the whole stream before the client reads; larger inputs add nothing.
    if (size < 1 || size > 60000)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        Violation("no socket pair");
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(ends[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            Violation("cannot fill the socket pair");
        sent += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);

    Options options;
    options.timeout = std::chrono::seconds(5);
    static constexpr std::size_t kRowLimits[] = {0, 1, 2, 3, 16, 100, 4096, std::size_t{64} << 20};
    options.max_row_bytes = kRowLimits[data[0] % std::size(kRowLimits)];
    detail::Channel channel(detail::Socket(ends[0]), options);
    Stream stream{bytes};
    ReadAll(channel, stream);
    return 0;
}
