// Trimming and removal of one character at the front, at the end and everywhere.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the three removal functions over tables that pair an input and a character with the
// expected text. The two trimming functions edit their argument, so each case works on a fresh
// copy, while removal everywhere is run twice, into a separate buffer and onto its own input.
// Results are compared as C strings up to the NUL the library wrote.
struct TrimCase {
    const char *name;
    std::string in;
    char character;
    int removed;
    std::string out;
};

TEST(Trim, FrontRunMovesTheRestDown) {
    const TrimCase cases[] = {
        {"leading blanks", "  x ", ' ', 2, "x "},     {"no run", "x  ", ' ', 0, "x  "},
        {"only the character", "   ", ' ', 3, ""},    {"empty", "", ' ', 0, ""},
        {"other character", "**a*", '*', 2, "a*"},    {"high byte", "\xE0\xE0z", '\xE0', 2, "z"},
        {"NUL removes nothing", "ab", '\0', 0, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        EXPECT_EQ(DelSpace(text.data(), c.character), c.removed);
        // The string object keeps its old size: "  x " still counts 4 bytes after the shift, with
        // the NUL now at index 2, so only the text before that NUL is compared.
        EXPECT_STREQ(text.c_str(), c.out.c_str());
    }
}

TEST(Trim, EndRunIsCutByANul) {
    const TrimCase cases[] = {
        {"LF after CR", "abc\r\n", '\n', 1, "abc\r"},
        {"trailing blanks", "a b  ", ' ', 2, "a b"},
        {"only the character", "   ", ' ', 3, ""},
        {"no run", "abc", ' ', 0, "abc"},
        {"empty", "", ' ', 0, ""},
        {"run of LF", "x\n\n\n", '\n', 3, "x"},
        {"NUL removes nothing", "ab", '\0', 0, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        EXPECT_EQ(DelSpaceLast(text.data(), c.character), c.removed);
        EXPECT_STREQ(text.c_str(), c.out.c_str());
    }
}

// Only the last character is looked at, so the LF has to go before the CR behind it can be
// reached; a further call finds "c" last and returns 0.
TEST(Trim, LineEndsComeOffOneCharacterAtATime) {
    char line[] = "abc\r\n";
    EXPECT_EQ(DelSpaceLast(line, '\n'), 1);
    EXPECT_EQ(DelSpaceLast(line, '\r'), 1);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(DelSpaceLast(line, '\n'), 0);
}

TEST(Trim, RemoveAllCopiesOrWorksInPlace) {
    const TrimCase cases[] = {
        {"blanks", "a b c", ' ', 3, "abc"},
        {"none present", "abc", ' ', 3, "abc"},
        {"only the character", ",,,", ',', 0, ""},
        {"empty", "", ',', 0, ""},
        {"high byte",
         "\xFF"
         "a\xFF",
         '\xFF', 1, "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string destination(c.in.size() + 4, '#');
        // DelSpaceAll returns the count of bytes kept, not of those removed, hence the comparison
        // with the size of out.
        EXPECT_EQ(DelSpaceAll(c.in.c_str(), destination.data(), c.character),
                  static_cast<int>(c.out.size()));
        EXPECT_STREQ(destination.c_str(), c.out.c_str());
        // Nothing may be written past the NUL: "abc" puts it at index 3, so index 4 must still
        // hold the filler.
        EXPECT_EQ(destination[c.out.size() + 1], '#');

        std::string same = c.in;
        EXPECT_EQ(DelSpaceAll(same.data(), same.data(), c.character),
                  static_cast<int>(c.out.size()));
        EXPECT_STREQ(same.c_str(), c.out.c_str());
    }
}

}  // namespace
