// Form decoding: plus signs, escapes by the upper-case digit rule, escapes cut short by the
// end, decoding in place, and the two digit functions.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(CpStrCgi, DecodesFormText) {
    const struct {
        const char *source;
        int result;
        std::string written;  // the result's bytes and the NUL
    } cases[] = {
        {"a+b%3Dc", 5, "a b=c\0"s},
        {"%41%42", 2, "AB\0"s},
        {"%2f", 1, " \0"s},
        {"%2F", 1, "/\0"s},
        {"%FF", 1, "\xFF\0"s},
        {"%zz", 1, "\0\0"s},
        {"%00x", 2, "\0x\0"s},
        {"abc%", 3, "abc\0"s},
        {"abc%4", 3, "abc\0"s},
        {"%%41", 2,
         "\x04"
         "1\0"s},  // "%%4": the second % counts 0, so the byte is 4; then "1"
        {"++", 2, "  \0"s},
        {"", 0, "\0"s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        std::string destination(16, '#');
        EXPECT_EQ(CpStr_CGI(c.source, destination.data()), c.result);
        EXPECT_EQ(destination.substr(0, c.written.size()), c.written);
        EXPECT_EQ(destination[c.written.size()], '#');

        std::string in_place = c.source;
        EXPECT_EQ(CpStr_CGI(in_place.c_str(), in_place.data()), c.result);
        EXPECT_EQ(in_place.substr(0, c.written.size()).c_str(), std::string(c.written.c_str()));
    }
}

TEST(SignToDigit, UpperCaseOnlyAndBothCases) {
    const struct {
        char character;
        int upper;
        int any_case;
    } cases[] = {
        {'0', 0, 0},  {'9', 9, 9}, {'A', 10, 10}, {'F', 15, 15}, {'a', 0, 10},
        {'f', 0, 15}, {'G', 0, 0}, {'g', 0, 0},   {' ', 0, 0},   {'\xC1', 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(SignToDigit_16(c.character), c.upper);
        EXPECT_EQ(SignToDigit_16_low(c.character), c.any_case);
    }
}

}  // namespace
