// The trace buffer: lines collected and written whole, nothing written before a flush (or
// before the buffer grows large).
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel.h"
#include "socket_pair.h"
#include "trace.h"

namespace dbferry::gateway {
namespace {

// A packet socket pair stands in for standard output: each write arrives as one packet, so
// the test sees where every write ended.
class WriteRecorder {
  public:
    WriteRecorder() { EXPECT_EQ(OpenSocketPair(SOCK_SEQPACKET, read_, write_), 0); }
    int writer() const { return write_.get(); }
    // The writes that have arrived, one text each.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        std::string chunk(1 << 17, '\0');
        ssize_t got;
        while ((got = ::recv(read_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0)
            out.emplace_back(chunk.data(), static_cast<std::size_t>(got));
        return out;
    }
    std::string text() const {
        std::string all;
        for (const auto &w : writes())
            all += w;
        return all;
    }

  private:
    UniqueFd read_, write_;
};

TEST(Trace, LinesWaitForTheFlushAndArriveInOrder) {
    WriteRecorder out;
    Trace trace(out.writer());
    trace.Line("Inside while.");
    trace.Line("row: ", "NULL");
    trace.Line("");
    EXPECT_TRUE(out.writes().empty()) << "a line before the flush must not cost a write";
    trace.Flush();
    EXPECT_EQ(out.writes(), std::vector<std::string>{"Inside while.\nrow: NULL\n\n"});
    trace.Flush();
    EXPECT_TRUE(out.writes().empty());
}

TEST(Trace, OutsideTextIsEscapedSoEveryLineStaysOneLine) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain text, 8 blanks        and UTF-8 \xc3\xa4",
         "plain text, 8 blanks        and UTF-8 \xc3\xa4"},
        {"a\nCONNECTDB- OK!", "a\\nCONNECTDB- OK!"},
        {"\r\n\t", "\\r\\n\\t"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0and\x01\x1f\x7f", 10), "nul\\x00and\\x01\\x1f\\x7f"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x80\xff", "\x80\xff"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        std::string out = "head ";
        AppendEscaped(out, c.text);
        EXPECT_EQ(out, "head " + c.shown);
    }
    WriteRecorder out;
    Trace trace(out.writer());
    trace.EscapedLine("Answer: ", "OK\nEND");
    trace.Line("bufR: ", "a\nb\x03");
    trace.Flush();
    EXPECT_EQ(out.text(), "Answer: OK\\nEND\nbufR: a\nb\x03\n");
}

TEST(Trace, OffDropsEveryLineWithoutAWrite) {
    errno = 0;
    {
        Trace off(-1);
        off.Line("Inside while.");
        off.EscapedLine("Answer: ", "OK");
        off.Flush();
    }
    EXPECT_EQ(errno, 0) << "a write to no descriptor was tried";
}

TEST(Trace, DestructionFlushes) {
    WriteRecorder out;
    {
        Trace trace(out.writer());
        trace.Line("END");
    }
    EXPECT_EQ(out.text(), "END\n");
}

// Many processes share one standard output: every write ends at a line end and, unless one
// line alone is longer, carries at most PIPE_BUF bytes (what a pipe keeps together).
TEST(Trace, WritesAreWholeLinesOfAtMostPipeBuf) {
    WriteRecorder out;
    Trace trace(out.writer());
    std::string expected;
    const auto add = [&](const std::string &line) {
        trace.Line(line);
        expected += line + "\n";
    };
    for (int i = 0; i < 300; ++i)
        add("bufR: " + std::string(static_cast<std::size_t>(i * 7 % 50), 'x'));
    add(std::string(PIPE_BUF * 2, 'L'));
    add("After for.");
    trace.Flush();

    const std::vector<std::string> writes = out.writes();
    ASSERT_GT(writes.size(), 2u);
    std::string joined;
    for (const std::string &w : writes) {
        EXPECT_EQ(w.back(), '\n');
        if (w.size() > PIPE_BUF) {
            EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1) << "a long line goes alone";
        }
        joined += w;
    }
    EXPECT_EQ(joined, expected);
}

TEST(Trace, ALongRowLoopIsWrittenOutBeforeTheBufferGrowsLarge) {
    WriteRecorder out;
    Trace trace(out.writer());
    const std::string line(1000, 'r');
    for (int i = 0; i < 100; ++i)
        trace.Line("row: ", line);
    EXPECT_FALSE(out.writes().empty());
}

}  // namespace
}  // namespace dbferry::gateway
