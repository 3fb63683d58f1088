// Integer powers and the decimal text of small integers.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "reference_model.h"

namespace {

// An exponent of 0 or less gives 1, so 2 to the power -3 is 1. Overflow keeps the low 32 bits:
// 10000000000 less twice 4294967296 is 1410065408.
TEST(IntegerText, PowersWrapInThirtyTwoBits) {
    const struct {
        int base;
        int exponent;
        int expected;
    } cases[] = {
        {10, 0, 1},       {10, 3, 1000}, {2, -3, 1},           {0, 0, 1}, {0, 2, 0}, {-2, 3, -8},
        {2, 31, INT_MIN}, {2, 32, 0},    {10, 10, 1410065408}, {3, 1, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << "^" << c.exponent);
        EXPECT_EQ(power0(c.base, c.exponent), c.expected);
    }
}

TEST(IntegerText, EveryValueInRangeAsTheDigitAlgorithmWritesIt) {
    for (int value = 0; value <= 99999; ++value) {
        // Six bytes hold the longest text in range, the five digits of 99999 and a NUL.
        char got[6];
        char want[6];
        INTtoSTR(value, got);
        reference::integer_text(value, want);
        ASSERT_STREQ(got, want) << "value " << value;
    }
    const struct {
        int value;
        const char *text;
    } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {100, "100"}, {305, "305"}, {99999, "99999"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        char text[6];
        INTtoSTR(c.value, text);
        EXPECT_STREQ(text, c.text);
    }
}

// Values below 0 or above 99999 give five asterisks and a NUL, exactly the six bytes a caller must
// provide. The buffer here has ten, so the four markers behind them reveal any longer write.
TEST(IntegerText, OutOfRangeValuesWriteTheMarkerWithinSixBytes) {
    for (const int value : {-1, -99999, 100000, 123456789, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        char text[10];
        std::memset(text, '#', sizeof text);
        INTtoSTR(value, text);
        EXPECT_STREQ(text, "*****");
        EXPECT_EQ(std::string(text + 6, 4), "####");
    }
}

}  // namespace
