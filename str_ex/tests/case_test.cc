// Upper-casing by code page 866 and the signed byte-range replacement.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_model.h"

namespace {

// These tests check upper-casing by code page 866 and the replacement of a signed byte range. The
// mapping is first run over each byte value from 1 to 255 against the reference model, then over a
// small table of literal values that does not depend on that model. ToHIGH writes to a separate
// destination and ToHIGH1 changes its argument in place, so both forms are exercised. UpSpace is
// checked for its bounds and for its result, which is the length of the text.
TEST(Case, EveryByteMapsByTheCodePageRows) {
    for (int c = 1; c < 256; ++c) {
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << c);
        // The second byte ends the text, so the call has exactly one byte to change. The loop
        // starts at 1 because a byte of 0 would make the text empty.
        char text[2] = {static_cast<char>(c), 0};
        ToHIGH1(text);
        EXPECT_EQ(static_cast<unsigned char>(text[0]),
                  reference::upper(static_cast<unsigned char>(c)));
        EXPECT_EQ(text[1], 0);
    }
}

TEST(Case, LettersAndTheBytesThatStay) {
    const struct {
        const char *name;
        unsigned char in;
        unsigned char out;
    } cases[] = {
        {"a", 'a', 'A'},
        {"z", 'z', 'Z'},
        {"A stays", 'A', 'A'},
        {"0xA0", 0xA0, 0x80},
        {"0xAF", 0xAF, 0x8F},
        {"0xE0", 0xE0, 0x90},
        {"0xEF", 0xEF, 0x9F},
        {"0xF1", 0xF1, 0xF0},
        {"0xB0 stays", 0xB0, 0xB0},
        {"0xF0 stays", 0xF0, 0xF0},
        {"0xF3 stays", 0xF3, 0xF3},
        {"0x80 stays", 0x80, 0x80},
        {"0x60 stays", 0x60, 0x60},
        {"0x7B stays", 0x7B, 0x7B},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char source[2] = {static_cast<char>(c.in), 0};
        // Neither byte is a NUL beforehand, so the check of destination[1] passes only if the call
        // itself ends the text.
        char destination[2] = {'#', '#'};
        ToHIGH(source, destination);
        EXPECT_EQ(static_cast<unsigned char>(destination[0]), c.out);
        EXPECT_EQ(destination[1], 0);
    }
}

TEST(Case, CopyLeavesTheSourceAndWritesOnlyLengthPlusOne) {
    const char source[] = "select \xA0\xE0";
    char destination[16];
    std::memset(destination, '#', sizeof destination);
    ToHIGH(source, destination);
    EXPECT_STREQ(destination, "SELECT \x80\x90");
    EXPECT_STREQ(source, "select \xA0\xE0");
    // The source has 9 bytes and a NUL, so sizeof source is 10. Indexes 0 to 9 may be written and
    // index 10 must still hold the fill.
    EXPECT_EQ(destination[sizeof source], '#');

    char in_place[] = "abc";
    ToHIGH1(in_place);
    EXPECT_STREQ(in_place, "ABC");
}

TEST(Case, UpSpaceReplacesBytesStrictlyBetweenSignedBounds) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    std::string text = all;
    // The bounds 0 and 32 are both excluded, so bytes 1 to 31 become spaces. The result is 255,
    // the whole length, not the 31 bytes replaced.
    EXPECT_EQ(UpSpace(text.data(), 0, 32, ' '), 255);
    for (int c = 1; c < 256; ++c) {
        SCOPED_TRACE(::testing::Message() << "byte " << c);
        const char expected = c < 32 ? ' ' : static_cast<char>(c);  // 0x80..0xFF are negative
        // The text starts with byte 1, so byte c sits at index c - 1.
        EXPECT_EQ(text[c - 1], expected);
    }

    const struct {
        const char *name;
        std::string in;
        int low;
        int high;
        std::string out;
    } cases[] = {
        {"bounds excluded", "abc", 'a', 'c', "a_c"},
        {"negative range takes high bytes", "a\x80\xFF", -129, 0, "a__"},
        {"empty range", "abc", 'b', 'c', "abc"},
        {"empty text", "", 0, 127, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string t = c.in;
        // With the bounds 'a' and 'c' only the 'b' of "abc" changes, yet the result is 3. With 'b'
        // and 'c' no value lies strictly between them and the text stays as it was.
        EXPECT_EQ(UpSpace(t.data(), c.low, c.high, '_'), static_cast<int>(c.in.size()));
        EXPECT_EQ(t, c.out);
    }
}

}  // namespace
