// Editing: inserting and overwriting substrings, replacing every occurrence, reversing,
// grouping with a character, repeating a character and filling buffers; every case also
// checks that nothing is written past the result's NUL.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "record_reference.h"

namespace {

using namespace std::string_literals;

// A destination filled with a marker; text() is what was written up to the NUL, and
// untouched_after(n) tells that no byte past index n was written.
struct Destination {
    // The bytes are all '#' at the start, so a stray write shows up unless it writes '#' itself.
    // The 4096 bytes are far more than the longest result these tests expect.
    Destination() : bytes(4096, '#') {}
    char *data() { return bytes.data(); }
    std::string text() const { return bytes.c_str(); }
    // n is the index of the NUL, so the search begins one byte later. For "abXYcdef" the NUL sits
    // at index 8 and the bytes from index 9 on must still be '#'.
    bool untouched_after(std::size_t n) const {
        return bytes.find_first_not_of('#', n + 1) == std::string::npos;
    }
    // The destination holds written and nothing past its NUL; nullptr: nothing was written.
    void expect_written(const char *written) const {
        // nullptr and "" are different expectations: "" demands a NUL at index 0, while nullptr
        // demands that even index 0 still holds its marker.
        if (written == nullptr) {
            EXPECT_EQ(bytes.find_first_not_of('#'), std::string::npos);
            return;
        }
        EXPECT_EQ(text(), written);
        EXPECT_TRUE(untouched_after(text().size()));
    }
    std::string bytes;
};

// The result is the source up to cut, the insert, then the source from resume up to limit. In
// "limit inside the tail", "a" is followed by "XY" and by the source bytes 1 to 3, which gives
// "aXYbcd", 6 bytes.
TEST(InsSubStr, InsertsOverwritesAndStopsAtTheLimit) {
    const struct {
        const char *name;
        const char *source;
        const char *insert;
        // limit is an index into the source, not a size for the result: with cut and limit both 3
        // the insert still goes in whole and the result has 5 bytes. A limit below the cut ends
        // the copy before the insert, so "abc" comes out without "XY". A resume below the cut
        // copies part of the source twice.
        int cut, resume, limit;
        // Length of the written text without its NUL, or -1 for a negative cut or resume, when the
        // destination stays untouched.
        int result;
        const char *written;  // nullptr: nothing written
    } cases[] = {
        {"insert", "abcdef", "XY", 2, 2, 100, 8, "abXYcdef"},
        {"replace between", "abcdef", "XY", 2, 4, 100, 6, "abXYef"},
        {"repeat part", "abcdef", "XY", 4, 2, 100, 10, "abcdXYcdef"},
        {"limit before the cut", "abcdef", "XY", 5, 5, 3, 3, "abc"},
        {"limit at the cut", "abcdef", "XY", 3, 3, 3, 5, "abcXY"},
        {"limit inside the tail", "abcdef", "XY", 1, 1, 4, 6, "aXYbcd"},
        {"limit 0", "abcdef", "XY", 0, 0, 0, 2, "XY"},
        {"negative limit", "abcdef", "XY", 2, 2, -1, 0, ""},
        {"cut past a short source", "ab", "XY", 5, 5, 100, 4, "abXY"},
        {"resume past the end", "abc", "XY", 1, 9, 100, 3, "aXY"},
        {"resume at the end", "abc", "XY", 1, 3, 100, 3, "aXY"},
        {"empty insert", "abc", "", 1, 2, 100, 2, "ac"},
        {"empty source", "", "XY", 0, 0, 100, 2, "XY"},
        {"negative cut", "abc", "XY", -1, 0, 100, -1, nullptr},
        {"negative resume", "abc", "XY", 0, -1, 100, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new destination for each case, since bytes left by an earlier case would look like
        // stray writes.
        Destination d;
        EXPECT_EQ(InsSubStr(c.source, c.insert, d.data(), c.cut, c.resume, c.limit), c.result);
        d.expect_written(c.written);
    }
}

// The tail goes on at position plus the replacement's length. With position 1 and limit 4, "a" and
// "XY" are followed by the source byte at index 3, giving "aXYd". A replacement may run past the
// source's end and lengthen the text: "abcde" plus "XYZ" is 8 bytes. A position past the end
// appends.
TEST(ReplSubStr, OverwritesAsManyBytesAsTheReplacementHas) {
    const struct {
        const char *name;
        const char *source;
        const char *replacement;
        int position, limit;
        int result;
        const char *written;
    } cases[] = {
        {"inside", "abcdef", "XY", 1, 100, 6, "aXYdef"},
        {"at the start", "abcdef", "XY", 0, 100, 6, "XYcdef"},
        {"runs past the end", "abcdef", "XYZ", 5, 100, 8, "abcdeXYZ"},
        {"position past the end", "abc", "XY", 7, 100, 5, "abcXY"},
        {"limit cuts the tail", "abcdef", "XY", 1, 4, 4, "aXYd"},
        {"empty replacement", "abc", "", 1, 100, 3, "abc"},
        {"negative position", "abc", "XY", -1, 100, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        EXPECT_EQ(ReplSubStr(c.source, c.replacement, d.data(), c.position, c.limit), c.result);
        d.expect_written(c.written);
    }
}

TEST(Repl, ReplacesEveryOccurrenceLeftToRight) {
    const struct {
        const char *name;
        const char *source;
        const char *search;
        const char *replacement;
        // The number of replacements, not a length. On 0 nothing is written, not even a copy of
        // the source, so a caller must check it before reading the destination.
        int result;
        const char *written;  // nullptr: destination untouched
    } cases[] = {
        {"two occurrences", "xabyab", "ab", "Z", 2, "xZyZ"},
        {"replacement holds the search text", "aaa", "a", "aa", 3, "aaaaaa"},
        {"no overlap", "aaaa", "aa", "b", 2, "bb"},
        {"overlapping candidates", "aaa", "aa", "b", 1, "ba"},
        {"occurrence at both ends", "abxab", "ab", "", 2, "x"},
        {"whole source", "abc", "abc", "longer text", 1, "longer text"},
        {"an occurrence made across the seam is not searched", "aabb", "ab", "", 1, "ab"},
        {"no occurrence", "xyz", "ab", "Z", 0, nullptr},
        {"empty search text", "xyz", "", "Z", 0, nullptr},
        {"empty source", "", "a", "Z", 0, nullptr},
    };
    // Searching goes on behind each hit in the source: in "aaa" the hit "aa" at 0 leaves one "a",
    // so the result is "ba" with a count of 1. Removing "ab" from "aabb" leaves "ab", which is not
    // searched again.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        EXPECT_EQ(Repl(c.source, c.search, c.replacement, d.data()), c.result);
        d.expect_written(c.written);
    }
}

// No working-buffer limit: texts of any length are edited whole.
TEST(Repl, LongTexts) {
    std::string source;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        source += "ab-";
        expected += "Z-";
    }
    // Room for the source's 9000 bytes and a NUL is enough because each replacement shortens the
    // text; the result has 6000 bytes.
    std::string destination(source.size() + 1, '#');
    EXPECT_EQ(Repl(source.c_str(), "ab", "Z", destination.data()), 3000);
    // Going through c_str() cuts the string at the NUL, so the markers left behind it do not enter
    // the comparison.
    EXPECT_EQ(std::string(destination.c_str()), expected);
}

// Repl as described: a working copy, searched from just past each inserted replacement and
// rebuilt with InsSubStr after every hit. Held against the one-pass Repl on generated texts.
int repl_model(const char *source, const char *search, const char *replacement,
               std::string &destination) {
    std::string working = source;
    const std::size_t n = std::strlen(search), t = std::strlen(replacement);
    std::size_t start = 0;
    int count = 0;
    for (;;) {
        const int hit = record_reference::search_on_frag(working.c_str() + start, search);
        if (hit < 0)
            return count;
        // hit counts from start, so start is added to get an index into the working copy. For
        // "xabyab" with "ab" to "Z", the second round searches "yab" from index 2 of "xZyab",
        // finds 1 and gets q = 3.
        const int q = static_cast<int>(start) + hit;
        std::string edited(working.size() + t + 1, '\0');
        // Cutting at q and resuming at q + n drops the found text. The limit lies past the end of
        // the working copy, so the tail is copied whole.
        InsSubStr(working.c_str(), replacement, edited.data(), q, q + static_cast<int>(n),
                  static_cast<int>(working.size()) + 1);
        working = edited.c_str();
        destination = working;
        ++count;
        // Stepping over the inserted text keeps a replacement that holds the search text from
        // being found again; without it, "a" to "aa" would not end.
        start = q + t;
    }
}

TEST(Repl, EqualsTheWorkingCopyModel) {
    std::mt19937 random(6);
    auto make = [&](int most) {
        std::string s(std::uniform_int_distribution<int>(0, most)(random), 'a');
        // "a" is drawn twice as often as "b", which makes runs, overlapping candidates and
        // repeated hits frequent.
        for (char &c : s)
            c = "aab"[std::uniform_int_distribution<int>(0, 2)(random)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string source = make(20), replacement = make(3);
        const std::string search = make(3);
        // An empty search text would be found at every start of a non-empty source, and the model
        // would loop without end. The table above covers that case for Repl.
        if (search.empty())
            continue;
        SCOPED_TRACE(source + " / " + search + " / " + replacement);
        Destination d;
        // The model leaves this value alone when it finds nothing, so the last comparison also
        // holds for a count of 0.
        std::string want = "untouched";
        const int count = Repl(source.c_str(), search.c_str(), replacement.c_str(), d.data());
        ASSERT_EQ(count, repl_model(source.c_str(), search.c_str(), replacement.c_str(), want));
        ASSERT_EQ(count == 0 ? "untouched" : d.text(), want);
    }
}

TEST(InversStr, Reverses) {
    const struct {
        const char *source;
        // Index of the last byte written, which is the length minus 1: 2 for "abc" and -1 for an
        // empty source, where a NUL is still written.
        int result;
        const char *written;
    } cases[] = {{"abc", 2, "cba"},
                 {"a", 0, "a"},
                 {"", -1, ""},
                 {"ab\xFF", 2,
                  "\xFF"
                  "ba"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        Destination d;
        EXPECT_EQ(InversStr(c.source, d.data()), c.result);
        d.expect_written(c.written);
    }
}

TEST(InsertChs, PutsTheCharacterAfterEveryGroup) {
    const struct {
        const char *name;
        const char *source;
        // start is the last index copied before grouping begins, and -1 groups from the first
        // byte. With start 1 and group 2, "12" is copied, then "34,", "56," and "7" follow. A full
        // last group also gets its character, hence "123,456,".
        int start, group;
        // Length of the written text, or -2 when start is not below the source's length; then
        // nothing is written. An empty source therefore passes with start -1 and is refused with
        // start 0.
        int result;
        const char *written;  // nullptr: nothing written
    } cases[] = {
        {"from the first character", "1234567", -1, 3, 9, "123,456,7"},
        {"rest divides evenly", "123456", -1, 3, 8, "123,456,"},
        {"after a start index", "1234567", 1, 2, 9, "1234,56,7"},
        {"start at the last index", "abc", 2, 1, 3, "abc"},
        {"start one past the last index", "abc", 3, 1, -2, nullptr},
        {"group 0", "abcd", 1, 0, 6, "a,b,cd"},
        {"negative group", "abcd", -1, -1, 4, "abcd"},
        {"empty source", "", -1, 3, 0, ""},
        {"empty source, start 0", "", 0, 3, -2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        EXPECT_EQ(InsertChs(c.source, d.data(), ',', c.start, c.group), c.result);
        d.expect_written(c.written);
    }
}

// Other bytes are copied once, so "a-b-c" gives 3 + 2 * times bytes: 7 for times 2. A negative
// count acts like 0 and drops the character.
TEST(CpStrMul, RepeatsOrDropsTheCharacter) {
    const struct {
        const char *source;
        int times;
        int result;
        const char *written;
    } cases[] = {
        {"a-b-c", 2, 7, "a--b--c"}, {"a-b-c", 1, 5, "a-b-c"}, {"a-b-c", 0, 3, "abc"},
        {"a-b-c", -5, 3, "abc"},    {"--", 3, 6, "------"},   {"", 4, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " times " << c.times);
        Destination d;
        EXPECT_EQ(CpStrMul(c.source, d.data(), '-', c.times), c.result);
        d.expect_written(c.written);
    }
}

// MakeStrCh puts a NUL behind the n characters, so the "o" of "hello" survives behind "xxx" and
// its NUL. MakeStrChWZ writes no NUL and can overwrite the one in the text, as "hi" with n 4
// shows. MakeStrChWZToZ stops at n or at the text's NUL, whichever comes first.
TEST(MakeStrCh, FillsBuffers) {
    const struct {
        const char *name;
        void (*fill)(char *, int, char);
        const char *before;
        int n;
        // Built with an explicit length, because a plain literal would end at its first embedded
        // NUL.
        std::string after;  // the first 8 bytes of the buffer
    } cases[] = {
        {"MakeStrCh", MakeStrCh, "hello", 3, std::string("xxx\0o\0##", 8)},
        {"MakeStrCh 0", MakeStrCh, "hello", 0, std::string("\0ello\0##", 8)},
        {"MakeStrCh negative", MakeStrCh, "hello", -2, std::string("\0ello\0##", 8)},
        {"MakeStrChWZ", MakeStrChWZ, "hello", 3, std::string("xxxlo\0##", 8)},
        {"MakeStrChWZ past the text", MakeStrChWZ, "hi", 4, std::string("xxxx##", 6) + "##"},
        {"MakeStrChWZToZ", MakeStrChWZToZ, "hello", 3, std::string("xxxlo\0##", 8)},
        {"MakeStrChWZToZ stops at the NUL", MakeStrChWZToZ, "hi", 9, std::string("xx\0#####", 8)},
        {"MakeStrChWZToZ 0", MakeStrChWZToZ, "hi", 0, std::string("hi\0#####", 8)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(8, '#');
        std::copy(c.before, c.before + std::strlen(c.before) + 1, buffer.begin());
        c.fill(buffer.data(), c.n, 'x');
        EXPECT_EQ(buffer, c.after);
    }
    // MakeStrChToZ takes no count and so does not fit the table's function pointer. It fills up to
    // the NUL and leaves that byte and those behind it alone.
    std::string buffer = "hello\0###"s;
    MakeStrChToZ(buffer.data(), 'x');
    EXPECT_EQ(buffer, "xxxxx\0###"s);
}

}  // namespace
