// Character search: distances and indexes, the range codes and their order.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <string>

#include "reference_model.h"

namespace {

// These tests check four character searches, first by a table and then against the byte loops of
// the reference model. DispChar gives the distance from the starting index, while DispChar1 gives
// the index in the text. DispCharLast searches from a start towards the end, but DispCharLast1
// takes its number as an exclusive upper limit, with -1 for the whole text. A negative result is a
// code: -1 for not found, -2 for a start past the last byte, -3 for a negative start.
TEST(CharSearch, FindsFirstAndLastOccurrences) {
    const struct {
        const char *name;
        // The four functions share this signature, so one loop can run them all.
        int (*search)(const char *, char, int);
        const char *text;
        char character;
        // The upper range is tested before the sign. For an empty text the last index is -1, so a
        // start of -1 is not above it and gives -3, while 0 is above it and gives -2.
        int from;
        int expected;
    } cases[] = {
        {"DispChar distance", DispChar, "a.b.c", '.', 2, 1},
        {"DispChar at from", DispChar, "a.b.c", '.', 1, 0},
        {"DispChar1 index", DispChar1, "a.b.c", '.', 2, 3},
        {"DispCharLast distance", DispCharLast, "a.b.c", '.', 0, 3},
        {"DispCharLast after the last", DispCharLast, "a.b.c", '.', 4, -1},
        {"DispCharLast1 whole text", DispCharLast1, "a.b.c", '.', -1, 3},
        {"DispCharLast1 limited", DispCharLast1, "a.b.c", '.', 3, 1},
        {"DispCharLast1 limit 0", DispCharLast1, "a.b.c", '.', 0, -1},
        {"DispCharLast1 limit past the end", DispCharLast1, "a.b.c", '.', 50, 3},
        {"DispCharLast1 empty text", DispCharLast1, "", '.', -1, -1},
        {"past the end", DispChar, "abc", 'x', 3, -2},
        {"negative from", DispChar, "abc", 'x', -1, -3},
        {"not found", DispChar, "abc", 'x', 0, -1},
        {"empty text, from -1: sign test", DispChar, "", 'x', -1, -3},
        {"empty text, from 0: range test", DispChar1, "", 'x', 0, -2},
        {"range test of the last form", DispCharLast, "ab", 'a', 2, -2},
        {"NUL is never found", DispChar1, "abc", '\0', 0, -1},
        {"high byte", DispChar1, "ab\xE0", '\xE0', 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.search(c.text, c.character, c.from), c.expected);
    }
}

TEST(CharSearch, SameResultsAsTheByteLoopOverGeneratedTexts) {
    reference::TextGenerator gen(866);
    const char characters[] = {',', ' ', 'a', '\x80', 'q'};
    for (int i = 0; i < 20000; ++i) {
        const std::string t = gen.text(40);
        // The divisor must equal the number of entries in characters. A larger one would read past
        // the array, and a smaller one would leave entries unused.
        const char c = characters[i % 5];
        // The bounds go beyond both ends of the text so that the error codes are compared as well
        // as the hits.
        const int from = gen.number(-2, static_cast<int>(t.size()) + 1);
        SCOPED_TRACE(::testing::Message() << "case " << i << " from " << from);
        ASSERT_EQ(DispChar(t.c_str(), c, from), reference::disp_char(t.c_str(), c, from));
        const int first = reference::disp_char(t.c_str(), c, from);
        // The index form is derived from the distance: a distance of 1 from index 2 means index 3.
        // Negative codes pass through unchanged, since adding the start would corrupt them.
        ASSERT_EQ(DispChar1(t.c_str(), c, from), first >= 0 ? first + from : first);
        ASSERT_EQ(DispCharLast(t.c_str(), c, from), reference::disp_char_last(t.c_str(), c, from));
        ASSERT_EQ(DispCharLast1(t.c_str(), c, from),
                  reference::disp_char_last1(t.c_str(), c, from));
    }
}

}  // namespace
