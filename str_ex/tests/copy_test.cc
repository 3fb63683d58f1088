// Copying and appending into caller-sized buffers; a guard pattern shows that nothing is
// written past what each function may touch.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A destination pre-filled with '#', so untouched bytes show.
struct Buffer {
    char bytes[32];
    Buffer() { std::fill(std::begin(bytes), std::end(bytes), '#'); }
    // The explicit length keeps NULs inside the result, which a plain C string conversion would
    // cut off. n must not exceed the 32 bytes of the buffer.
    std::string used(std::size_t n) const { return {bytes, n}; }
};

// The steps share one buffer and depend on their order, since each append continues the text left
// by the call before it. The result of an append is the new total length, so adding "de" to "abc"
// gives 5.
TEST(Copy, WholeTextsAndAppending) {
    Buffer b;
    EXPECT_EQ(CpStr("", b.bytes), 0);
    // The count of 2 is needed because the literal starts with a NUL and would otherwise give an
    // empty string. The '#' shows that copying an empty text writes one byte only.
    EXPECT_EQ(b.used(2), std::string("\0#", 2));
    EXPECT_EQ(CpStr("abc", b.bytes), 3);
    EXPECT_EQ(b.used(5), std::string("abc\0#", 5));

    EXPECT_EQ(StrCat("de", b.bytes), 5);
    EXPECT_STREQ(b.bytes, "abcde");
    EXPECT_EQ(StrCat("", b.bytes), 5);
    EXPECT_STREQ(b.bytes, "abcde");
    EXPECT_EQ(StrCat1("f", b.bytes), 6);
    EXPECT_EQ(b.used(8), std::string("abcdef\0#", 8));
}

TEST(Copy, CountedCopies) {
    const struct {
        const char *name;
        // The three counted copies share this signature. They differ in whether they stop at a NUL
        // in the source and whether they add one of their own.
        int (*copy)(const char *, char *, int);
        const char *source;  // may hold NULs inside: the counted block forms copy them
        int count;
        int result;
        std::string written;  // the bytes written, NUL included where one is written
    } cases[] = {
        {"CpStrN shorter", CpStrN, "abc", 2, 2, std::string("ab\0", 3)},
        {"CpStrN longer than text", CpStrN, "abc", 10, 3, std::string("abc\0", 4)},
        {"CpStrN zero", CpStrN, "abc", 0, 0, std::string("\0", 1)},
        {"CpStrN negative", CpStrN, "abc", -1, 0, std::string("\0", 1)},
        {"CpStrN1 through a NUL", CpStrN1, "a\0c", 3, 3, std::string("a\0c\0", 4)},
        {"CpStrN1 zero writes only the NUL", CpStrN1, "abc", 0, 0, std::string("\0", 1)},
        {"CpStrN1 negative", CpStrN1, "abc", -4, 0, std::string("\0", 1)},
        {"CpStrN2 block, no NUL", CpStrN2, "\x01\0\0\x02", 4, 4, std::string("\x01\0\0\x02", 4)},
        {"CpStrN2 zero writes nothing", CpStrN2, "abc", 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b;
        EXPECT_EQ(c.copy(c.source, b.bytes, c.count), c.result);
        // One byte more than the expected output is compared, and it must still be the fill. For
        // "ab" and its NUL that is the fourth byte; when nothing may be written it is the very
        // first.
        EXPECT_EQ(b.used(c.written.size() + 1), c.written + "#");
    }
}

TEST(Copy, TailFromAStartIndex) {
    const struct {
        int start;
        int result;
        const char *out;
    } cases[] = {{4, 2, "ef"}, {0, 6, "abcdef"}, {-3, 6, "abcdef"},
                 {6, 0, ""},   {9, 0, ""},       {5, 1, "f"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start);
        Buffer b;
        // A start of 0 or less copies the whole text, and a start at or past the end gives an
        // empty one. Start 4 of "abcdef" leaves "ef" and returns 2.
        EXPECT_EQ(CpStrNLast("abcdef", b.bytes, c.start), c.result);
        // The two extra bytes are the NUL and the first untouched byte after it.
        EXPECT_EQ(b.used(c.result + 2), std::string(c.out) + std::string("\0#", 2));
    }
}

// The result is an index, not a count: bounds 2 and 4 copy the two bytes "cd" but return 4. When
// the upper bound lies past the text the result is its length, so 10 and 12 return 6 with an empty
// copy.
TEST(Copy, SubstringReturnsTheIndexWhereCopyingStopped) {
    const struct {
        const char *name;
        int from;
        int to;
        int result;
        const char *out;  // nullptr: destination untouched
    } cases[] = {
        {"inside", 2, 4, 4, "cd"},           {"reversed bounds", 4, 2, -1, nullptr},
        {"past the end", 10, 12, 6, ""},     {"empty range", 3, 3, 3, ""},
        {"cut at the NUL", 4, 9, 6, "ef"},   {"negative from", -1, 2, -1, nullptr},
        {"negative to", 0, -1, -1, nullptr}, {"whole", 0, 6, 6, "abcdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b;
        EXPECT_EQ(CpSubStr("abcdef", b.bytes, c.from, c.to), c.result);
        // Bad bounds must be refused before anything is written, even the NUL, so the first byte
        // is still the fill.
        if (c.out == nullptr) {
            EXPECT_EQ(b.used(1), "#");
        } else {
            EXPECT_EQ(b.used(std::strlen(c.out) + 2), std::string(c.out) + std::string("\0#", 2));
        }
    }
}

// The result counts the fill bytes, not the bytes copied: "ab" widened to 5 returns 3. A text
// longer than the width is cut and returns 0, and a negative width leaves only a NUL at the front.
TEST(Copy, FilledToAFixedWidth) {
    const struct {
        const char *source;
        int count;
        int result;
        const char *out;
    } cases[] = {{"ab", 5, 3, "ab..."}, {"abcdef", 3, 0, "abc"}, {"", 2, 2, ".."},
                 {"ab", 0, 0, ""},      {"ab", -2, 0, ""},       {"abc", 3, 0, "abc"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source << " to " << c.count);
        Buffer b;
        EXPECT_EQ(CpStrFull(c.source, b.bytes, c.count, '.'), c.result);
        EXPECT_EQ(b.used(std::strlen(c.out) + 2), std::string(c.out) + std::string("\0#", 2));
    }
}

}  // namespace
