// The read-ahead buffer of a connection's channel: lines, exact counts and length-prefixed
// messages read through it are the same, call for call, as read straight from the channel,
// however the stream is cut into arrivals; it calls the channel once per arrival, not per
// line; and no byte of a request stays in it once read or once the channel closes.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buffered_channel.h"
#include "build_settings.h"
#include "channel.h"
#include "line_framing.h"

namespace dbferry::gateway {
namespace {

// A stream replayed in the given arrivals: a receive or peek sees at most the rest of the
// current arrival, as a socket does with a packet. An arrival that is kFault fails the call
// that reaches it (errno EIO); after the last, the peer has closed.
const std::string kFault = "\x01<fault>";

class ReplayChannel final : public Channel {
  public:
    explicit ReplayChannel(std::vector<std::string> arrivals) : arrivals_(std::move(arrivals)) {}
    ssize_t Receive(void *buffer, std::size_t size) override { return Read(buffer, size, true); }
    ssize_t Peek(void *buffer, std::size_t size) override { return Read(buffer, size, false); }
    ssize_t Send(const void *, std::size_t size) override { return static_cast<ssize_t>(size); }
    void Close() override { closed = true; }
    int calls = 0;
    bool closed = false;

  private:
    ssize_t Read(void *buffer, std::size_t size, bool take) {
        ++calls;
        if (next_ == arrivals_.size())
            return 0;
        if (arrivals_[next_] == kFault) {
            ++next_;
            errno = EIO;
            return -1;
        }
        const std::string &arrival = arrivals_[next_];
        const std::size_t count = std::min(size, arrival.size() - at_);
        std::memcpy(buffer, arrival.data() + at_, count);
        if (take && (at_ += count) == arrival.size()) {
            ++next_;
            at_ = 0;
        }
        return static_cast<ssize_t>(count);
    }

    std::vector<std::string> arrivals_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
};

std::string Frame(std::string_view data) {
    std::string frame(data.size() + 4, '\0');
    BuildMessage(data.data(), frame.data(), static_cast<int>(data.size()));
    return frame;
}

// One read of a script: a line up to CR LF (limit), exactly `size` bytes, or a message into a
// buffer of `size` bytes.
struct Read {
    enum Kind { kLine, kExact, kMessage } kind;
    int size;
};
constexpr Read kLine{Read::kLine, kRequestLimit};

// What a script of reads gives: each read's result and the bytes it stored.
std::vector<std::string> RunScript(Channel &channel, const std::vector<Read> &script) {
    std::vector<std::string> out;
    std::vector<char> buffer(64 * 1024);
    for (const Read &read : script) {
        int got = -1;
        switch (read.kind) {
            case Read::kLine:
                got = ReadUntil(channel, buffer.data(), kLineEnd, read.size);
                break;
            case Read::kExact:
                got = ReadExactly(channel, buffer.data(), read.size);
                break;
            case Read::kMessage:
                got = ReadMessage(channel, buffer.data(), static_cast<unsigned>(read.size));
                break;
        }
        std::string seen = std::to_string(got);
        if (got > 0)
            seen.append(":").append(buffer.data(), static_cast<std::size_t>(got));
        out.push_back(std::move(seen));
    }
    return out;
}

struct Case {
    const char *name;
    std::vector<std::string> arrivals;
    std::vector<Read> script;
};

std::vector<Case> Cases() {
    const std::string long_line = std::string(5000, 'a') + std::string(3000, 'b') + "\r\n";
    return {
        {"several lines in one arrival",
         {"READY\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nOK_END\r\n"},
         {kLine, kLine, kLine, kLine, kLine, kLine, kLine}},
        {"a line cut over arrivals, its CR LF too",
         {"WA", "IT\r", "\nOK\r\nWA", "IT\r\n"},
         {kLine, kLine, kLine, kLine}},
        {"input ends in the middle of a line", {"OK\r\nWA"}, {kLine, kLine, kLine}},
        {"a line over the limit is read as lines of the limit",
         {long_line + "X\r\n"},
         {kLine, kLine, kLine, kLine}},
        {"a line longer than the buffer, in many arrivals",
         {std::string(9000, 'c'), std::string(9000, 'd'), "\r\nNEXT\r\n"},
         {kLine, kLine, kLine, kLine, kLine, kLine}},
        {"CR at the limit, LF behind it",
         {std::string(4999, 'e') + "\r\nZ\r\n"},
         {kLine, kLine, kLine}},
        {"length-prefixed messages behind a buffered line",
         {"LEN\r\n" + Frame("abc") + Frame("hello") + "TAIL\r\n"},
         {kLine, {Read::kMessage, 10}, {Read::kMessage, 2}, kLine, kLine}},
        {"an exact read larger than the buffer behind a line",
         {"HEAD\r\n" + std::string(20000, 'f') + "TAIL\r\n"},
         {kLine, {Read::kExact, 20000}, kLine}},
        {"a receive error in the middle of a line, then the rest",
         {"PART", kFault, "IAL\r\nOK\r\n"},
         {kLine, kLine, kLine, kLine}},
    };
}

// The same stream cut at random places into arrivals of 1 to 7 bytes.
std::vector<std::string> CutSmall(const std::vector<std::string> &arrivals, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> out;
    for (const std::string &arrival : arrivals) {
        if (arrival == kFault) {
            out.push_back(arrival);
            continue;
        }
        for (std::size_t at = 0; at < arrival.size();) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 7)(random);
            out.push_back(arrival.substr(at, size));
            at += size;
        }
    }
    return out;
}

TEST(BufferedChannel, ReadsWhatTheChannelAloneGivesHoweverTheStreamArrives) {
    for (const Case &c : Cases()) {
        for (unsigned cut = 0; cut <= 3; ++cut) {
            SCOPED_TRACE(std::string(c.name) + (cut == 0 ? "" : ", cut small, seed ") +
                         (cut == 0 ? "" : std::to_string(cut)));
            const std::vector<std::string> arrivals =
                cut == 0 ? c.arrivals : CutSmall(c.arrivals, cut);
            ReplayChannel straight(arrivals);
            ReplayChannel inner(arrivals);
            BufferedChannel buffered(inner);
            EXPECT_EQ(RunScript(buffered, c.script), RunScript(straight, c.script));
        }
    }
}

TEST(BufferedChannel, OneReceivePerArrivalNotPerLine) {
    ReplayChannel inner({"OK\r\nWAIT\r\nOK\r\nWAIT\r\n"});
    BufferedChannel buffered(inner);
    EXPECT_EQ(RunScript(buffered, {kLine, kLine, kLine, kLine}),
              (std::vector<std::string>{"4:OK\r\n", "6:WAIT\r\n", "4:OK\r\n", "6:WAIT\r\n"}));
    EXPECT_EQ(inner.calls, 1);
}

TEST(BufferedChannel, KnowsWhenTheNextLineHasArrived) {
    ReplayChannel inner({"OK\r\nWAIT\r\nOK\r\nWA", "IT\r\n", std::string(kRequestLimit, 'x')});
    BufferedChannel buffered(inner);
    EXPECT_FALSE(buffered.HoldsLine(kLineEnd, kRequestLimit)) << "nothing received yet";
    RunScript(buffered, {kLine});
    EXPECT_TRUE(buffered.HoldsLine(kLineEnd, kRequestLimit));
    EXPECT_EQ(buffered.WaitReadable(0), 1);
    RunScript(buffered, {kLine, kLine});
    EXPECT_FALSE(buffered.HoldsLine(kLineEnd, kRequestLimit)) << "only 'WA' has come";
    RunScript(buffered, {kLine});
    // A line of the limit without a terminator is a whole line too, once it has all come.
    EXPECT_EQ(RunScript(buffered, {{Read::kExact, 1}}).front(), "1:x");
    EXPECT_FALSE(buffered.HoldsLine(kLineEnd, kRequestLimit)) << "one byte short of the limit";
    EXPECT_TRUE(buffered.HoldsLine(kLineEnd, kRequestLimit - 1));
}

TEST(BufferedChannel, NoByteOfARequestStaysInTheBuffer) {
    const std::string password = "s3cret-Pa55word";
    ReplayChannel inner({"CONNECTDB 127.0.0.1 user " + password +
                         " db\r\nCONNECTDB 127.0.0.1 user " + password + " db\r\n"});
    {
        BufferedChannel buffered(inner);
        RunScript(buffered, {kLine});
        const std::string_view storage = buffered.Storage();
        // The second line is still to be read, and is there once; the first is gone.
        const std::size_t first = storage.find(password);
        ASSERT_NE(first, std::string_view::npos);
        EXPECT_EQ(storage.find(password, first + 1), std::string_view::npos);
        RunScript(buffered, {kLine});
        EXPECT_EQ(buffered.Storage().find_first_not_of('\0'), std::string_view::npos)
            << "every byte read must be wiped";
    }
    ReplayChannel unread({"CONNECTDB 127.0.0.1 user " + password + " db\r\n"});
    BufferedChannel buffered(unread);
    EXPECT_GT(buffered.Peek(std::string(8, '\0').data(), 8), 0);
    buffered.Close();
    EXPECT_TRUE(unread.closed);
    EXPECT_EQ(buffered.Storage().find_first_not_of('\0'), std::string_view::npos)
        << "what was never read is wiped at the close";
}

}  // namespace
}  // namespace dbferry::gateway
