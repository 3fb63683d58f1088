// Cutting texts into words by the three word models, by position and by number.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_model.h"

namespace {

using Numbered = int (*)(const char *, char *, char, int);

// One text with its expected words 1 to 4 under one word model. The rows drive the numbered forms
// through expect_words; the later tests use tables of their own or compare with the byte-loop
// models.
struct ModelRow {
    const char *text;
    const char *words[4];  // nullptr: the result is -1 and the word is ""
};

void expect_words(Numbered cut, const ModelRow &row) {
    for (int number = 1; number <= 4; ++number) {
        SCOPED_TRACE(::testing::Message() << "'" << row.text << "' number " << number);
        char word[16];
        // The filler holds no NUL, so the string comparison below relies on cut ending the word
        // itself, also when it returns -1.
        std::memset(word, '#', sizeof word);
        const char *expected = row.words[number - 1];
        EXPECT_EQ(cut(row.text, word, ',', number), expected == nullptr ? -1 : 0);
        EXPECT_STREQ(word, expected == nullptr ? "" : expected);
    }
}

// The models differ in where the next step starts. In "a,,b" the first word ends at index 1. The
// blank model resumes there and skips both commas; the other two resume at index 2, where keep
// copies the second comma in front of "b" and field finds an empty word.
TEST(Words, TheThreeModelsCutTheSameTexts) {
    const ModelRow blank[] = {{"a,,b", {"a", "b", nullptr, nullptr}},
                              {",a,b,", {"a", "b", nullptr, nullptr}},
                              {"a,b,,", {"a", "b", nullptr, nullptr}}};
    const ModelRow keep[] = {{"a,,b", {"a", ",b", nullptr, nullptr}},
                             {",a,b,", {",a", "b", nullptr, nullptr}},
                             {"a,b,,", {"a", "b", ",", nullptr}}};
    // A separator at the very end opens no further field: in "a,b,," the third field is the empty
    // one at index 4, and the next position, 5, is already the end of the text.
    const ModelRow field[] = {{"a,,b", {"a", "", "b", nullptr}},
                              {",a,b,", {"", "a", "b", nullptr}},
                              {"a,b,,", {"a", "b", "", nullptr}}};
    for (const auto &row : blank) {
        SCOPED_TRACE("CpWordN");
        expect_words(CpWordN, row);
    }
    for (const auto &row : keep) {
        SCOPED_TRACE("CpWord1N");
        expect_words(CpWord1N, row);
    }
    for (const auto &row : field) {
        SCOPED_TRACE("CpWord0N");
        expect_words(CpWord0N, row);
    }
}

// A number below 1 is refused with -2 before word is touched, while running out of words gives -1
// and empties it. Number 3 meets only the final blank, so its step finds no word.
TEST(Words, RequestWordsByNumber) {
    const char request[] = "  CONNECTDB  host ";
    const struct {
        int number;
        int result;
        const char *word;  // nullptr: word untouched
    } cases[] = {
        {1, 0, "CONNECTDB"}, {2, 0, "host"}, {3, -1, ""}, {0, -2, nullptr}, {-1, -2, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "number " << c.number);
        char word[32] = "untouched";
        EXPECT_EQ(CpWordN(request, word, ' ', c.number), c.result);
        EXPECT_STREQ(word, c.word == nullptr ? "untouched" : c.word);
    }
    char word[8] = "x";
    EXPECT_EQ(CpWordN("", word, ' ', 1), -1);
    EXPECT_STREQ(word, "");
}

// The blank model returns the index of the byte that ended the word, the other two the index after
// it. So "cd" at the end of "ab cd" gives 5, the text's length, but "b" at the end of "a b" gives
// 4, one more than the length. A result of 0 means only separators were left and word is empty; -1
// means the start lay outside the text and word was not written.
TEST(Words, PositionFormsReturnTheNextPosition) {
    const struct {
        const char *name;
        Numbered cut;
        const char *text;
        int position;
        int result;
        const char *word;  // nullptr: word untouched
    } cases[] = {
        {"CpWord only separators left", CpWord, "ab  ", 2, 0, ""},
        {"CpWord past the end", CpWord, "ab", 2, -1, nullptr},
        {"CpWord ends at separator", CpWord, "ab cd", 0, 2, "ab"},
        {"CpWord ends at NUL", CpWord, "ab cd", 2, 5, "cd"},
        {"CpWord negative start", CpWord, "ab", -1, -1, nullptr},
        {"CpWord1 keeps separators", CpWord1, "a  b", 2, 5, " b"},
        {"CpWord1 only separators", CpWord1, "a  ", 1, 4, "  "},
        {"CpWord1 negative start", CpWord1, "ab", -3, -1, nullptr},
        {"CpWord0 empty field", CpWord0, "a  b", 2, 3, ""},
        {"CpWord0 last field", CpWord0, "a b", 2, 4, "b"},
        {"CpWord0 past the end", CpWord0, "a b", 3, -1, nullptr},
        {"CpWord0 negative start", CpWord0, "a b", -1, -1, nullptr},
        {"CpWord0 large negative start", CpWord0, "a b", -2147483647 - 1, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char word[16] = "untouched";
        EXPECT_EQ(c.cut(c.text, word, ' ', c.position), c.result);
        EXPECT_STREQ(word, c.word == nullptr ? "untouched" : c.word);
    }
}

// The library finds word ends with memchr and copies words in one piece; the byte-loop models
// must leave the same result and the same bytes in the whole word buffer, also past the NUL.
TEST(Words, SameResultsAndBuffersAsTheByteLoopOverGeneratedTexts) {
    // Ties both library forms of one word model to the byte loop that predicts them; the loop
    // handles positions directly and numbers through reference::word_numbered.
    struct Pair {
        const char *name;
        Numbered numbered;
        Numbered position;
        int (*model)(const char *, char *, char, int);
    };
    const Pair pairs[] = {
        {"blank", CpWordN, CpWord, reference::word_blank},
        {"keep", CpWord1N, CpWord1, reference::word_keep},
        {"field", CpWord0N, CpWord0, reference::word_field},
    };
    // The fixed seed makes a build generate the same cases on every run, so a reported case number
    // can be reproduced.
    reference::TextGenerator gen(90);
    for (int i = 0; i < 6000; ++i) {
        const std::string t = gen.text(30);
        const char separator = i % 2 == 0 ? ',' : ' ';
        const int number = gen.number(-1, 8);
        // Runs up to one past the NUL to cover starts outside the text. It must not go below 0,
        // because the byte-loop models check only the upper bound and would read before the text.
        const int position = gen.number(0, static_cast<int>(t.size()) + 1);
        for (const auto &p : pairs) {
            SCOPED_TRACE(::testing::Message() << p.name << " case " << i << " '" << t << "'");
            // The longest text is 30 bytes, so a word and its NUL take at most 31 and some filler
            // is left to show writes beyond them.
            char got[40];
            char want[40];
            std::memset(got, '#', sizeof got);
            std::memset(want, '#', sizeof want);
            ASSERT_EQ(p.numbered(t.c_str(), got, separator, number),
                      reference::word_numbered(p.model, t.c_str(), want, separator, number));
            // Compares all 40 bytes, since earlier words leave traces: word 2 of "abc,d" is copied
            // over "abc" and leaves "d", NUL, "c", NUL. The buffers are not refilled before the
            // position call, so they must be equal here for the next comparison to mean anything.
            ASSERT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
            ASSERT_EQ(p.position(t.c_str(), got, separator, position),
                      p.model(t.c_str(), want, separator, position));
            ASSERT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
        }
    }
}

}  // namespace
