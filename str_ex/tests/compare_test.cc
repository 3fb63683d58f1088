// Comparison of texts: signed byte order, counted blocks, tolerant equality, two-part names.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "reference_model.h"

namespace {

// These tests check four comparisons: whole texts, counted blocks, equality with a tolerance, and
// names split at a point. The ordering functions return 1 when the first text is the smaller and
// -1 when it is the larger, the opposite sense to strcmp. Bytes compare as signed values, so those
// from 0x80 up order below the NUL that ends a text. Tables hold the edge cases, and generated
// pairs are compared with the reference model's byte walk.
struct PairCase {
    const char *name;
    std::string first;
    std::string second;
    int expected;
};

// The ending NUL takes part as 0. So "ab" is smaller than "abc", because 0 is below 'c', but
// larger than "ab\xE0", because 0xE0 counts as -32.
TEST(Compare, OrdersBySignedBytesWithTheShorterTextsNulAsZero) {
    const PairCase cases[] = {
        {"both empty", "", "", 0},
        {"equal", "CONNECTDB", "CONNECTDB", 0},
        {"prefix orders first", "ab", "abc", 1},
        {"extension orders last", "abc", "ab", -1},
        {"lower case after upper", "a", "A", -1},
        {"high byte is negative", "\xE0", "a", 1},
        {"prefix after high-byte extension", "ab", "ab\xE0", -1},
        {"0x7F before 0x80 reversed", "\x7F", "\x80", -1},
        {"first difference decides", "abz", "acA", 1},
        {"long equal prefix then higher", std::string(300, 'q') + "b", std::string(300, 'q') + "a",
         -1},
        {"long equal prefix then lower", std::string(130, 'q') + "\x80",
         std::string(130, 'q') + "\x01", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COMPstr(c.first.c_str(), c.second.c_str()), c.expected);
    }
}

TEST(Compare, CountedFormComparesExactlyCountBytesThroughNuls) {
    // Each array holds five bytes: two letters, a NUL, the byte that differs, and the closing NUL.
    // A count of 3 sees equal bytes, and a count of 4 reaches 'x' against 'y' and gives 1.
    const char a[] = "ab\0x";
    const char b[] = "ab\0y";
    const struct {
        const char *name;
        int count;
        int expected;
    } cases[] = {
        {"zero count", 0, 0},   {"negative count", -5, 0}, {"up to the NUL", 3, 0},
        {"past the NUL", 4, 1}, {"first byte", 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COMPstrN(a, b, c.count), c.expected);
    }
    // The counted form uses signed bytes too: -32 is below 97, so the first block is the smaller.
    EXPECT_EQ(COMPstrN("\xE0", "a", 1), 1);
}

TEST(Compare, SameResultsAsTheByteWalkOverGeneratedTexts) {
    reference::TextGenerator gen(2026);
    for (int i = 0; i < 20000; ++i) {
        // Long texts cross the library's memcmp chunks; short ones hit every end case.
        const std::string a = gen.text(i % 4 == 0 ? 400 : 12);
        const std::string b = gen.variant(a);
        SCOPED_TRACE(::testing::Message() << "case " << i);
        ASSERT_EQ(COMPstr(a.c_str(), b.c_str()), reference::compare(a.c_str(), b.c_str()));
        // The count ends on the NUL of the shorter text, so neither side is read past its end. For
        // lengths 2 and 4 it is 3, and the last step sets a NUL against the third byte of the
        // longer text.
        const int count = std::min<int>(a.size(), b.size()) + 1;  // both NULs readable
        ASSERT_EQ(COMPstrN(a.c_str(), b.c_str(), count),
                  reference::compare_n(a.c_str(), b.c_str(), count));
    }
}

// The lengths are tested first, so "abc" and "ab" give -1 even with a tolerance of 5. Then the
// number of differing positions must not exceed the tolerance. Equal texts have 0 differences,
// which is still more than -1, so a negative tolerance gives -2.
TEST(Compare, TolerantEqualityCountsDifferingPositions) {
    const struct {
        const char *name;
        const char *first;
        const char *second;
        int tolerance;
        int expected;
    } cases[] = {
        {"one difference tolerated", "abcd", "abed", 1, 0},
        {"one difference, none tolerated", "abcd", "abed", 0, -2},
        {"lengths differ", "abc", "ab", 5, -1},
        {"equal texts", "abc", "abc", 0, 0},
        {"negative tolerance refuses equal texts", "abc", "abc", -1, -2},
        {"both empty", "", "", 0, 0},
        {"all differ within tolerance", "abc", "xyz", 3, 0},
        {"all differ beyond tolerance", "abc", "xyz", 2, -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COMPne(c.first, c.second, c.tolerance), c.expected);
    }
}

// The part after the first point decides and the part before it breaks ties: "z.a" is smaller than
// "a.b" because 'a' is below 'b'. A name without a point has an empty second part, so "abc" orders
// before "a.b". An empty name gives -3 instead of an order.
TEST(Compare, TwoPartNamesOrderByTheSecondPartThenTheFirst) {
    const PairCase cases[] = {
        {"same extension, base decides", "a.txt", "b.txt", 1},
        {"extension decides first", "z.a", "a.b", 1},
        {"only the second has a point", "abc", "a.b", 1},
        {"only the first has a point", "a.b", "abc", -1},
        {"first empty", "", "x", -3},
        {"second empty", "x", "", -3},
        {"no points: plain order", "abc", "abd", 1},
        {"equal", "read.me", "read.me", 0},
        {"split at the first point", "a.b.c", "a.b.d", 1},
        {"empty parts", ".", "a.", 1},
        // Parts longer than 15 bytes are compared whole: the difference lies past byte 15.
        {"long second parts", "x.0123456789abcdefA", "x.0123456789abcdefB", 1},
        {"long first parts", "0123456789abcdefgB.c", "0123456789abcdefgA.c", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COMPstrF(c.first.c_str(), c.second.c_str()), c.expected);
    }
}

}  // namespace
