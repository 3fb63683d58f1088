// Number text: the three validators, formatting ecvt's digits, padding to two places, rounding
// on the digits (held against a model that rounds the way it is described, on a reversed copy)
// and removing trailing fraction zeros.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// 0 accepts, 1 refuses, and testnum_m gives 2 for too many places. The text is judged from left to
// right: in "1.2345x" the third place is met before the "x" and gives 2, while "1.25x" reaches the
// "x" within its two places and gives 1. A lone sign is accepted by all three, but a point needs a
// digit on both sides.
TEST(NumberValidators, AcceptAndRejectInTheirOrder) {
    const struct {
        const char *text;
        int integer;  // testnum_l
        int decimal;  // testnum_p
        int places2;  // testnum_m with at most 2 places
    } cases[] = {
        {"12.5", 1, 0, 0},   {"-0.75", 1, 0, 0}, {"+3.1", 1, 0, 0},    {"1.25", 1, 0, 0},
        {"1.255", 1, 0, 2},  {"1.25x", 1, 1, 1}, {"1.2345x", 1, 1, 2}, {"1.2.3", 1, 1, 2},
        {"1.2.34", 1, 1, 2}, {"1..", 1, 1, 1},   {".5", 1, 1, 1},      {"-.5", 1, 1, 1},
        {"5.", 1, 1, 1},     {"1a", 1, 1, 1},    {"", 1, 1, 1},        {"-", 0, 0, 0},
        {"+", 0, 0, 0},      {"-42", 0, 0, 0},   {"42", 0, 0, 0},      {"4.2", 1, 0, 0},
        {"4 2", 1, 1, 1},    {"1e5", 1, 1, 1},   {"--1", 1, 1, 1},     {"\xB9", 1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(testnum_l(c.text), c.integer);
        EXPECT_EQ(testnum_p(c.text), c.decimal);
        EXPECT_EQ(testnum_m(c.text, 2), c.places2);
    }
}

// The limit is passed as a char, and 200 becomes negative where char is signed. It must still
// count as 200 places, so 200 digits pass with it and fail with 199. With 0 places a fraction is
// refused but an integer passes.
TEST(NumberValidators, PlacesAreAnUnsignedByte) {
    const std::string many = "1." + std::string(200, '5');
    EXPECT_EQ(testnum_m(many.c_str(), static_cast<char>(200)), 0);
    EXPECT_EQ(testnum_m(many.c_str(), static_cast<char>(199)), 2);
    EXPECT_EQ(testnum_m("1.5", 0), 2);
    EXPECT_EQ(testnum_m("15", 0), 0);
}

TEST(BestEcvt, WritesTheDigitsAsDecimalText) {
    const struct {
        const char *digits;
        // Number of digits before the decimal point. 2 turns "12345" into "12.345", -2 puts two
        // zeros between the point and "123", and 5 fills "123" up to "12300".
        int point;
        int sign;
        // 1 when point is above 15, otherwise 0. It is no failure: the text is written in full
        // either way.
        int result;
        const char *written;
    } cases[] = {
        {"12345", 2, 0, 0, "12.345"},
        {"12345", 0, 0, 0, "0.12345"},
        {"12345", 2, 1, 0, "-12.345"},
        {"12345", 5, 0, 0, "12345"},
        {"12345", 2, 2, 0, "12.345"},  // only a sign flag of exactly 1 writes the minus
        {"123", -2, 0, 0, "0.00123"},
        {"123", -2, 1, 0, "-0.00123"},
        {"123", 5, 0, 0, "12300"},
        {"1234567890123456", 16, 0, 1, "1234567890123456"},
        {"1234567890123456", 15, 0, 0, "123456789012345.6"},
        {"1", 17, 0, 1, "10000000000000000"},
        {"", 0, 0, 0, "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.digits << " point " << c.point);
        std::string destination(64, '#');
        EXPECT_EQ(best_ecvt(c.digits, destination.data(), c.point, c.sign), c.result);
        EXPECT_STREQ(destination.c_str(), c.written);
    }
}

// What the C library's ecvt gives, turned into text.
TEST(BestEcvt, FormatsWhatEcvtYields) {
    // Digits that were not asked for become zeros: 42.0 with one digit yields "4" and point 2,
    // written as "40".
    const struct {
        double value;
        int digits;
        const char *written;
    } cases[] = {
        {12.345, 5, "12.345"},   {-0.5, 1, "-0.5"}, {1234.0, 4, "1234"},
        {0.00123, 3, "0.00123"}, {42.0, 1, "40"},   {1e20, 3, "100000000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        int point = 0, sign = 0;
        // ecvt returns a buffer of its own that a later call may overwrite, so the digits are used
        // up within the same round.
        const char *digits = ::ecvt(c.value, c.digits, &point, &sign);
        std::string destination(64, '#');
        EXPECT_EQ(best_ecvt(digits, destination.data(), point, sign), point > 15 ? 1 : 0);
        EXPECT_STREQ(destination.c_str(), c.written);
    }
}

// The bytes behind the first point are counted whatever they are: "1.." has one and gets one zero,
// "1.2." has two and stays as it is. A text without a point gets one and two zeros, even when it
// is empty.
TEST(App0, PadsToTwoPlaces) {
    const struct {
        const char *source;
        const char *written;
    } cases[] = {
        {"5", "5.00"}, {"5.1", "5.10"}, {"5.12", "5.12"},   {"5.123", "5.123"}, {"-3", "-3.00"},
        {"", ".00"},   {"5.", "5.00"},  {"1.2.3", "1.2.3"}, {"1.2.", "1.2."},   {"1..", "1..0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        std::string destination(32, '#');
        app0(c.source, destination.data());
        EXPECT_STREQ(destination.c_str(), c.written);
    }
}

// Rounding works on the decimal digits, so "2.675" becomes "2.68" without the error of a binary
// fraction.
TEST(Round, RoundsHalfAwayFromZeroOnTheDigits) {
    const struct {
        const char *text;
        int places;
        // 0 after rounding, 1 when the fraction had no more than the wanted places and was padded
        // if needed, 2 when there was no point, and -1 for a refused text or negative places.
        int result;
        const char *written;  // nullptr: nothing written
    } cases[] = {
        {"3.14159", 2, 0, "3.14"},  {"2.675", 2, 0, "2.68"},  {"9.996", 2, 0, "10.00"},
        {"-9.996", 2, 0, "-10.00"}, {"+9.96", 1, 0, "+10.0"}, {"0.004", 2, 0, "0.00"},
        {"0.005", 2, 0, "0.01"},    {"1.5", 2, 1, "1.50"},    {"1.25", 2, 1, "1.25"},
        {"12", 2, 2, "12.00"},      {"2.5", 0, 0, "3"},       {"-0.5", 0, 0, "-1"},
        {"2.4", 0, 0, "2"},         {"99.5", 0, 0, "100"},    {"12", 0, 2, "12"},
        {"-", 2, 2, "-.00"},        {"1.5", -1, -1, nullptr}, {"", 2, -1, nullptr},
        {".5", 0, -1, nullptr},     {"5.", 0, -1, nullptr},   {"1.2.3", 1, -1, nullptr},
        {"1.2x", 0, -1, nullptr},   {"abc", 1, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " places " << c.places);
        std::string destination(32, '#');
        EXPECT_EQ(ROUND(c.text, destination.data(), c.places), c.result);
        if (c.written == nullptr) {
            // A refusal must leave the whole destination as it was, without even a NUL.
            EXPECT_EQ(destination, std::string(32, '#'));
        } else {
            EXPECT_STREQ(destination.c_str(), c.written);
        }
    }
}

// ROUND as it is described: the text reversed, the carry walking forward through the copy,
// a new leading digit appended at its end, the kept part cut off and reversed back.
int round_model(const std::string &text, std::string &destination, int places) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos) {
        destination = text + (places > 0 ? '.' + std::string(places, '0') : "");
        return 2;
    }
    const int fraction = static_cast<int>(text.size() - point - 1);
    // Nothing to cut off here, so zeros fill the missing places. Past this test at least one
    // fraction digit is dropped, which keeps the index computed below inside the text.
    if (places >= fraction) {
        destination = text + std::string(places - fraction, '0');
        return 1;
    }
    std::string reversed(text.rbegin(), text.rend());
    // Index in the reversed copy of the first digit to drop. For "9.996" with 2 places it is 4 - 4
    // = 0, the "6". Digits further right do not influence the rounding.
    const std::size_t dropped = text.size() - 1 - (point + places + 1);
    bool carry = reversed[dropped] >= '5';
    // The carry moves toward the leading digit, and the point matches no branch and is passed
    // over. "699.9" turns into "600.0", j reaches the end and a "1" is appended, which reads
    // "10.00" once cut and reversed.
    for (std::size_t j = dropped + 1; carry; ++j) {
        if (j == reversed.size()) {
            reversed += '1';
            break;
        }
        char &c = reversed[j];
        if (c >= '0' && c <= '8') {
            ++c;
            carry = false;
        } else if (c == '9') {
            c = '0';
        } else if ((c == '-' || c == '+') && j + 1 == reversed.size()) {
            // In the reversed copy the sign comes last, so the new digit goes in before it and
            // ends up right behind the sign in the result: "-9.996" becomes "-10.00".
            reversed.insert(j, 1, '1');
            break;
        }
    }
    // Skips the dropped digits, and with 0 places the point as well, so that "2.5" gives "3" and
    // not "3.".
    std::string kept = reversed.substr(dropped + (places == 0 ? 2 : 1));
    destination.assign(kept.rbegin(), kept.rend());
    return 0;
}

TEST(Round, EqualsTheReversedCopyModel) {
    std::mt19937 random(6);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = pick(0, 2) == 0 ? "" : std::string(1, "-+"[pick(0, 1)]);
        // The digit 9 is drawn twice as often here to produce long carries, while 4 and 5 lie on
        // either side of the rounding limit.
        for (int i = pick(1, 4); i > 0; --i)
            text += "09945"[pick(0, 4)];
        if (pick(0, 3) != 0) {
            text += '.';
            for (int i = pick(1, 5); i > 0; --i)
                text += "0945"[pick(0, 3)];
        }
        // Fractions have up to 5 digits, so 0 to 6 places lead to both cutting and padding.
        const int places = pick(0, 6);
        SCOPED_TRACE(testing::Message() << text << " places " << places);
        std::string destination(32, '#');
        std::string want;
        ASSERT_EQ(ROUND(text.c_str(), destination.data(), places), round_model(text, want, places));
        ASSERT_EQ(std::string(destination.c_str()), want);
        // Bounds the room a result needs, with its NUL, by the text's length plus places plus 3.
        // "9" with 2 places gives "9.00", 5 bytes against a bound of 6.
        ASSERT_LE(want.size() + 1, text.size() + places + 3);
    }
}

TEST(Del0Last, RemovesTrailingFractionZeros) {
    const struct {
        const char *text;
        // 1 when the text has no point and stays as it is, so the zeros of "100" are kept. 0 when
        // it has one, even if nothing is removed, as in "1.05". The point itself goes when no
        // fraction digit remains.
        int result;
        const char *after;
    } cases[] = {
        {"12.000", 0, "12"}, {"12.500", 0, "12.5"}, {"100.0", 0, "100"},
        {"1.05", 0, "1.05"}, {"12.", 0, "12"},      {"0.0", 0, "0"},
        {"12", 1, "12"},     {"100", 1, "100"},     {"", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        // Del0Last shortens the text in place. The explicit NUL ends the text for it, and the two
        // markers behind show whether it wrote past that end.
        text += '\0';
        text += "##";
        EXPECT_EQ(Del0Last(text.data()), c.result);
        EXPECT_STREQ(text.c_str(), c.after);
        EXPECT_EQ(text.substr(text.size() - 2), "##");
    }
}

}  // namespace
