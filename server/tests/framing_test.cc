// Read_e, Read_n, Read_l and MakeBuf_l on real stream sockets: results, what each call consumes
// and what it leaves for the next one, with the sender's bytes arriving whole or in pieces.
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel.h"
#include "gateway.h"
#include "line_framing.h"
#include "socket_pair.h"

namespace dbferry::gateway {
namespace {

using namespace std::chrono_literals;

// A connected pair of stream sockets: the test writes on `peer`, the code under test reads
// `reader`.
class SocketPair {
  public:
    // A constructor cannot hold a fatal ASSERT, so a failed open is only recorded here and the
    // test runs on to its own checks.
    SocketPair() { EXPECT_EQ(OpenSocketPair(SOCK_STREAM, reader_, peer_), 0); }
    int reader() const { return reader_.get(); }
    // The fatal ASSERT needs a void function. MSG_NOSIGNAL turns a write to a closed reader into a
    // failed check instead of a SIGPIPE that would end the whole test program.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Bytes already sent stay readable after the close; the reader meets the end of the stream
    // only behind them.
    void close_peer() { peer_.reset(); }
    // Everything still unread on the reader's side (the peer must be closed).
    std::string rest() const { return ReceiveToEnd(reader_.get()); }

  private:
    UniqueFd reader_, peer_;
};

// Sends the pieces one after another with a pause between them, from a thread of its own,
// then closes the sending side.
class PacedWriter {
  public:
    // The thread owns its pieces but only refers to the pair, so the pair must be declared before
    // the writer and outlive it.
    PacedWriter(SocketPair &pair, std::vector<std::string> pieces)
        : thread_([&pair, pieces = std::move(pieces)] {
              for (const std::string &piece : pieces) {
                  pair.write(piece);
                  // The pause makes it likely, not certain, that the reader sees the pieces
                  // separately; the expected results must hold either way.
                  std::this_thread::sleep_for(2ms);
              }
              // Without the close, a read that wants more than was sent, such as a line cut off
              // after "ABC", would wait forever.
              pair.close_peer();
          }) {}
    // Once the writer has left its scope, all sending is over and the peer is closed, which rest()
    // needs. Destroying a thread that was not joined would also terminate the program.
    ~PacedWriter() { thread_.join(); }

  private:
    std::thread thread_;
};

// The reader that the line framing must match: one byte per receive, stopping at the
// terminator or the limit (at least the terminator's length). Returns the count and consumes
// it from `stream`.
int ReferenceReadE(std::string &stream, std::string_view terminator, int limit) {
    // i counts the bytes consumed so far. The terminator is tested before the limit, and neither
    // before i reaches m: "abcd\r\n" with limit 1 goes on to i = 2, finds "ab" is no terminator,
    // stops at the limit and returns 2.
    const std::size_t m = terminator.size();
    std::size_t i = 0;
    for (;;) {
        if (i == stream.size())
            break;
        ++i;
        if (i < m)
            continue;
        if (std::string_view(stream).substr(i - m, m) == terminator)
            break;
        if (static_cast<int>(i) >= limit)
            break;
    }
    // What stays in the stream is the expected remainder, which the caller compares with the bytes
    // left in the real socket.
    stream.erase(0, i);
    return static_cast<int>(i);
}

struct LineCase {
    const char *name;
    std::vector<std::string> pieces;  // as the sender sends them
    std::string terminator;
    int limit;
};

// Where the limit falls decides what is left over. With 4999 bytes before the CR LF and a limit of
// 5000, the count ends on the CR and "\nX" remains; with 5000 bytes before it, the entire CR LF
// remains.
std::vector<LineCase> LineCases() {
    const std::string a5000(5000, 'a');
    return {
        {"one line", {"SELECT 1\r\n"}, "\r\n", 5000},
        {"second line in the same packet survives", {"SELECT 1\r\nSELECT 2\r\n"}, "\r\n", 5000},
        {"LF alone ends nothing", {"X\nY\r\nZ"}, "\r\n", 5000},
        {"CR CR LF", {"A\r\r\nB"}, "\r\n", 5000},
        {"terminator split over two packets", {"abc\r", "\nnext\r\n"}, "\r\n", 5000},
        {"line in many small packets", {"S", "EL", "ECT", " 1", "\r", "\n", "X"}, "\r\n", 5000},
        {"5000 bytes then CR LF", {a5000 + "\r\nDISCONNECTDB\r\n"}, "\r\n", 5000},
        {"4999 bytes then CR LF: the limit cuts the CR LF",
         {std::string(4999, 'b') + "\r\nX"},
         "\r\n",
         5000},
        {"longer than one peek", {std::string(4500, 'c') + "\r\n", "tail"}, "\r\n", 5000},
        {"limit below the terminator's length", {"abcd\r\n"}, "\r\n", 1},
        {"limit of 0", {"abcd"}, "\r\n", 0},
        {"peer closes mid line", {"ABC"}, "\r\n", 5000},
        {"peer closes at once", {}, "\r\n", 5000},
        {"long terminator", {"xxENDyyEND"}, "END", 5000},
        {"terminator with a repeated start", {"aaab", "aab"}, "aab", 5000},
        {"one-byte terminator", {"ab;cd;"}, ";", 5000},
    };
}

class LineReads : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReads, ConsumeExactlyWhatAOneByteReaderWould) {
    const LineCase &c = GetParam();
    std::string model;
    for (const auto &piece : c.pieces)
        model += piece;

    SocketPair pair;
    // At least 8 bytes, because a limit of 0 or 1 still lets a two-byte terminator's length be
    // stored. The extra byte keeps the 0x7f fill behind even the longest line, so an overrun
    // shows.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(c.limit, 8)) + 1, '\x7f');
    int got;
    {
        // The inner scope joins the writer before the checks, so rest() below finds every piece
        // sent and the peer closed.
        PacedWriter writer(pair, c.pieces);
        got = Read_e(pair.reader(), buffer.data(), c.terminator.c_str(), c.limit);
    }
    // The reference reader erases what it consumes from the model, so the full text is kept to
    // compare the line itself.
    const std::string before = model;
    const int expected = ReferenceReadE(model, c.terminator, c.limit);
    // Fatal, because got is used as a length and an index below; a -1 would turn into a huge size.
    ASSERT_EQ(got, expected);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
              before.substr(0, static_cast<std::size_t>(expected)));
    EXPECT_EQ(buffer[static_cast<std::size_t>(got)], '\x7f') << "wrote past the line";
    EXPECT_EQ(pair.rest(), model) << "the bytes behind the line must stay in the stream";
}

INSTANTIATE_TEST_SUITE_P(Cases, LineReads, ::testing::ValuesIn(LineCases()),
                         [](const ::testing::TestParamInfo<LineCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from one another, so two case names may
                             // not differ in punctuation alone.
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(LineRead, SuccessiveCallsReadSuccessiveLines) {
    SocketPair pair;
    pair.write("FOO\r\nBAR\r\n");
    char buffer[5001];
    EXPECT_EQ(Read_e(pair.reader(), buffer, "\r\n", 5000), 5);
    EXPECT_EQ(std::string(buffer, 5), "FOO\r\n");
    EXPECT_EQ(Read_e(pair.reader(), buffer, "\r\n", 5000), 5);
    EXPECT_EQ(std::string(buffer, 5), "BAR\r\n");
    pair.close_peer();
    EXPECT_EQ(Read_e(pair.reader(), buffer, "\r\n", 5000), 0);
}

// Counts the receive calls that reach the socket.
class CountingChannel final : public SocketChannel {
  public:
    using SocketChannel::SocketChannel;
    // Peeks and receives share one counter, so a reader cannot hide per-byte work by moving it
    // from one kind of call to the other.
    ssize_t Receive(void *buffer, std::size_t size) override {
        ++calls;
        return SocketChannel::Receive(buffer, size);
    }
    ssize_t Peek(void *buffer, std::size_t size) override {
        ++calls;
        return SocketChannel::Peek(buffer, size);
    }
    int calls = 0;
};

TEST(LineRead, ALineThatHasArrivedCostsTwoReceiveCallsNotOnePerByte) {
    SocketPair pair;
    const std::string line = std::string(3000, 'q') + "\r\n";
    // Both lines are queued before the read starts, so the call count does not depend on how the
    // bytes arrive.
    pair.write(line + "NEXT\r\n");
    CountingChannel channel(pair.reader());
    char buffer[5001];
    EXPECT_EQ(ReadUntil(channel, buffer, "\r\n", 5000), static_cast<int>(line.size()));
    EXPECT_EQ(channel.calls, 2);
}

TEST(LineRead, ErrorsAndAnEmptyTerminatorAreMinusOne) {
    char buffer[16];
    EXPECT_EQ(Read_e(-1, buffer, "\r\n", 10), -1);
    SocketPair pair;
    // Bytes are waiting, so a refused call that did receive would shorten what rest() returns at
    // the end.
    pair.write("abc");
    EXPECT_EQ(Read_e(pair.reader(), buffer, "", 10), -1);
    EXPECT_EQ(Read_e(pair.reader(), buffer, nullptr, 10), -1);
    pair.close_peer();
    EXPECT_EQ(pair.rest(), "abc") << "a refused call consumes nothing";
}

TEST(ExactRead, CountsPiecesCloseAndErrors) {
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        int count;
        int result;
        std::string rest;
    } cases[] = {
        {"all at once", {"abcdef"}, 4, 4, "ef"},
        {"in pieces", {"a", "bc", "d", "e"}, 4, 4, "e"},
        {"peer closes first", {"abc"}, 5, 3, ""},
        {"count 0 receives nothing", {"abc"}, 0, 0, "abc"},
        {"negative count is returned as it is", {"abc"}, -7, -7, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        char buffer[16] = {};
        int got;
        {
            PacedWriter writer(pair, c.pieces);
            got = Read_n(pair.reader(), buffer, c.count);
        }
        EXPECT_EQ(got, c.result);
        std::string all;
        for (const auto &piece : c.pieces)
            all += piece;
        // With a count of 0 or less no data is expected, and a negative result would be no valid
        // length for the comparison.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c.result)),
                      all.substr(0, static_cast<std::size_t>(c.result)));
        }
        EXPECT_EQ(pair.rest(), c.rest);
    }
    char buffer[4];
    EXPECT_EQ(Read_n(-1, buffer, 4), -1);
    EXPECT_EQ(Read_n(-1, buffer, 0), 0) << "a count of 0 must not receive at all";
}

// Builds its input with MakeBuf_l, so the Read_l tests rely on the layout that the MakeBuf_l test
// checks byte by byte.
std::string Frame(std::string_view data) {
    std::string frame(data.size() + 4, '\0');
    EXPECT_EQ(MakeBuf_l(data.data(), frame.data(), static_cast<int>(data.size())),
              static_cast<int>(frame.size()));
    return frame;
}

// Makes a length with no data behind it, for lengths too large for MakeBuf_l's int parameter.
std::string LengthOnly(std::uint32_t length) {
    std::string prefix(4, '\0');
    std::memcpy(prefix.data(), &length, 4);
    return prefix;
}

TEST(LengthPrefixed, MakeBufStoresTheLengthInHostOrderThenTheData) {
    char frame[7];
    EXPECT_EQ(MakeBuf_l("abc", frame, 3), 7);
    std::uint32_t length;
    std::memcpy(&length, frame, 4);
    EXPECT_EQ(length, 3u);
    // The literal bytes hold only on a little-endian host; the copy into an integer above checks
    // the stored length on any host.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(std::string(frame, 4), std::string("\x03\x00\x00\x00", 4));
    }
    EXPECT_EQ(std::string(frame + 4, 3), "abc");

    // The data may lie inside the frame buffer already.
    char overlapping[10] = "abcdef";
    // The data must move up four bytes over itself. A plain forward byte copy would overwrite "ef"
    // with "ab" before reading it and leave "abcdab".
    EXPECT_EQ(MakeBuf_l(overlapping, overlapping, 6), 10);
    EXPECT_EQ(std::string(overlapping + 4, 6), "abcdef");

    EXPECT_EQ(MakeBuf_l("", frame, 0), 4);
    EXPECT_EQ(MakeBuf_l("abc", frame, -1), -1);
}

TEST(LengthPrefixed, ReadLCases) {
    struct Case {
        const char *name;
        std::string stream;
        unsigned capacity;
        int result;
        // Draining reuses the start of the buffer: "abcde" with capacity 2 arrives as "ab", "cd",
        // "e", which leaves "ed". An empty string here means that the contents are not checked.
        std::string data;  // the buffer's first bytes afterwards
        std::string rest;  // what the next read finds
    } cases[] = {
        {"whole message", Frame("abc"), 10, 3, "abc", ""},
        {"message exactly the capacity", Frame("abcde") + "X", 5, 5, "abcde", "X"},
        {"too long: drained in chunks 2, 2, 1, the next message intact",
         Frame("abcde") + Frame("xy"), 2, -1, "ed", Frame("xy")},
        {"too long by a multiple of the capacity", Frame("abcd") + "X", 2, -1, "cd", "X"},
        {"empty message", Frame("") + "X", 10, 0, "", "X"},
        {"stream ends inside the length", std::string("\x03\x00", 2), 10, 0, "", ""},
        {"stream ends inside the data", Frame("abcde").substr(0, 7), 10, 0, "", ""},
        {"stream ends inside a drained chunk", Frame("abcde").substr(0, 7), 2, 0, "", ""},
        {"length of 2^31 or more is refused without draining", LengthOnly(0x80000000u) + "abc", 10,
         -1, "", "abc"},
        {"capacity 0 is refused", Frame("abc"), 0, -1, "", Frame("abc")},
    };
    // A result of 0 stands both for an empty message and for a stream that ends too early, so the
    // result alone does not tell them apart.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        pair.write(c.stream);
        // These streams are short enough to be sent whole before the read, so no writer thread is
        // needed, and the close gives the cut streams their end.
        pair.close_peer();
        std::vector<char> buffer(16, '\0');
        EXPECT_EQ(Read_l(pair.reader(), buffer.data(), c.capacity), c.result);
        EXPECT_EQ(std::string(buffer.data(), c.data.size()), c.data);
        EXPECT_EQ(pair.rest(), c.rest);
    }
}

TEST(LengthPrefixed, ReadLOfAMessageArrivingInPieces) {
    SocketPair pair;
    const std::string frame = Frame("hello, world");
    std::vector<std::string> pieces;
    // One byte per piece splits the length prefix as well as the data: 4 + 12 bytes go out in 16
    // sends.
    for (char byte : frame)
        pieces.emplace_back(1, byte);
    char buffer[32];
    int got;
    {
        PacedWriter writer(pair, pieces);
        got = Read_l(pair.reader(), buffer, sizeof buffer);
    }
    ASSERT_EQ(got, 12);
    EXPECT_EQ(std::string(buffer, 12), "hello, world");
    EXPECT_EQ(Read_l(-1, buffer, sizeof buffer), -1);
}

}  // namespace
}  // namespace dbferry::gateway
