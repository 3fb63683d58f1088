// The shared wire cases of protocol/wire_cases.txt, decoded by the client library: rows and
// frames read from a socket as the gateway would send them, statement and batch replies, the
// features answer and request words. The Python driver is held to the same file.
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel.h"
#include "socket.h"
#include "wire.h"

namespace dbferry::client::detail {
namespace {

// Undoes the file's escapes: \xNN, \t, \r, \n, \\ and \,.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the very last character has nothing to escape and is kept as it
        // stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'x' && i + 2 < text.size() + 1) {
            // In \x41b, i is on the x: the digits 41 give the byte 0x41, i moves to the second
            // digit, and the loop goes on with b.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        }
    }
    return out;
}

// The loop runs one step past the end to add the last part, so n separators give n + 1 parts,
// empty ones included. A separator after a backslash does not split, and the backslash stays in
// the part for unescape() to undo.
std::vector<std::string> split(std::string_view line, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || (line[i] == at && (i == 0 || line[i - 1] != '\\'))) {
            parts.emplace_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

struct Case {
    int line;
    std::vector<std::string> columns;  // kind, input, [argument,] expected; still escaped
};

std::vector<Case> read_cases() {
    std::ifstream in(DBFERRY_WIRE_CASES);
    std::vector<Case> cases;
    std::string line;
    // The number also counts the comments and blank lines that are skipped, so that a failure
    // names the line as an editor shows it. A file that cannot be opened gives an empty list,
    // which the test catches by its size.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        cases.push_back({number, split(line, '\t')});
    }
    return cases;
}

// A channel that reads exactly `bytes` from a peer that then closes.
Channel channel_reading(const std::string &bytes) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Everything is written before anyone reads, so `bytes` must fit in the socket's buffer.
    // Closing the peer then turns missing bytes into a lost connection at once, not a wait until
    // the time-out.
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    Options options;
    options.timeout = std::chrono::milliseconds(2000);
    return Channel(Socket(fds[0]), options);
}

std::string decode_row(const std::string &bytes) {
    Channel channel = channel_reading(bytes);
    Row row;
    // The peer closes after its bytes, so a lost connection means that the row had not ended yet;
    // other errors count as a violation.
    if (const Status read = channel.read_row(row); !read.ok()) {
        return read.error().code == Errc::connection_lost ? "incomplete" : "violation";
    }
    // The number of fields comes first: 1 and x give "2:1,x". Without it, a row of no fields
    // ("0:") and a row of one empty field ("1:") would look alike.
    std::string out = std::to_string(row.size()) + ":";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            out += ',';
        out += row.value(i).value_or("");
    }
    return out;
}

std::string decode_frame(const std::string &bytes) {
    Channel channel = channel_reading(bytes);
    const auto value =
        channel.read_framed(1 << 20, deadline_after(std::chrono::milliseconds(2000)));
    if (!value)
        return value.error().code == Errc::connection_lost ? "incomplete" : "violation";
    // There are two layers: the outer one holds a failure, the inner one NULL. An empty value
    // gives "value " with its blank, apart from "null".
    return *value ? "value " + std::string(**value) : "null";
}

std::string decode_execute(std::string_view reply) {
    const Result<ExecuteResult> result = decode_execute_reply(reply);
    if (result)
        return result->affected_rows ? "count " + std::to_string(*result->affected_rows)
                                     : "nocount";
    switch (result.error().code) {
        case Errc::statement_refused:
            return "refused";
        case Errc::drop_refused:
            return "drop";
        case Errc::unknown_operator:
            return "wrong";
        default:
            return "violation";
    }
}

std::string decode_rows(std::string_view line, std::size_t asked) {
    const auto rows = batch_rows(line, asked);
    // An empty outer optional means that the line is not a row count at all. A line that is one
    // can still be refused, for example against `asked`, and then gives "violation".
    if (!rows)
        return "notrows";
    return *rows ? std::to_string(rows->value()) : "violation";
}

std::string decode_features(std::string_view reply) {
    const auto rows = batches_offered(reply);
    return rows ? std::to_string(*rows) : "violation";
}

TEST(WireCases, TheClientLibraryDecodesEverySharedCase) {
    const std::vector<Case> cases = read_cases();
    ASSERT_GT(cases.size(), 40u) << "cannot read " << DBFERRY_WIRE_CASES;
    for (const Case &c : cases) {
        SCOPED_TRACE("wire_cases.txt line " + std::to_string(c.line));
        // This guards the fixed indexes below. The expected text is taken from the last column,
        // because the kinds "rows" and "word" put an argument in column 2 and so move it one
        // further.
        ASSERT_GE(c.columns.size(), 3u);
        const std::string &kind = c.columns[0];
        const std::string input = unescape(c.columns[1]);
        const std::string expected = unescape(c.columns.back());
        if (kind == "row") {
            EXPECT_EQ(decode_row(input), expected);
        } else if (kind == "frame") {
            EXPECT_EQ(decode_frame(input), expected);
        } else if (kind == "execute") {
            EXPECT_EQ(decode_execute(input), expected);
        } else if (kind == "rows") {
            EXPECT_EQ(decode_rows(input, std::stoul(c.columns[2])), expected);
        } else if (kind == "features") {
            EXPECT_EQ(decode_features(input), expected);
        } else if (kind == "word") {
            EXPECT_EQ(request_word(input, std::stoi(c.columns[2])), expected);
        } else {
            // A kind added to the shared file without a decoder here must fail, or its cases would
            // pass unseen.
            ADD_FAILURE() << "unknown kind " << kind;
        }
    }
}

}  // namespace
}  // namespace dbferry::client::detail
