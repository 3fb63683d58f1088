// Day numbers of DD.MM.YYYY dates from a base year: the worked examples, the refusals, and every
// result held against a plain day-by-year count in which each year divisible by 4 is a leap year.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

namespace {

TEST(Datetolong, DayNumbersFromTheBaseYear) {
    const struct {
        const char *date;
        int base;
        int result;
    } cases[] = {
        {"01.01.2000", 2000, 1},
        {"15.06.2001", 2000, 532},
        {"01.03.2004", 2000, 1522},
        {"28.02.2000", 2000, 59},
        {"31.12.2000", 2000, 366},
        {"01.01.2001", 2000, 367},
        {"31.12.1999", 2000, -1},
        {"25/12/2003", 2003, 359},
        {"25-12-2003 10:00", 2003, 359},
        // Base years leaving 2 or 3 on division by 4 count the leap day of the year between.
        {"01.01.2005", 2002, 1097},
        {"01.01.2005", 2003, 732},
        {"01.03.2004", 2002, 791},
        {"01.01.2005", 2001, 1462},
        {"01.01.2005", 2004, 367},
        // No century rule: 1900 counts as a leap year.
        {"01.03.1900", 1900, 61},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " from " << c.base);
        EXPECT_EQ(datetolong(c.date, c.base), c.result);
    }
}

TEST(Datetolong, RefusesTextsItCannotRead) {
    const struct {
        const char *name;
        const char *date;
    } cases[] = {
        {"empty", ""},
        {"short", "1.1.2000"},
        {"nine characters", "01.01.200"},
        {"month 13", "01.13.2000"},
        {"month 0", "01.00.2000"},
        {"month not a number", "01.xx.2000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(datetolong(c.date, 1990), -1);
    }
    // A day number that does not fit an int is refused rather than wrapped.
    EXPECT_EQ(datetolong("01.01.9999", INT_MIN), -1);
}

// The right day number counted year by year, against every base year's remainder class.
TEST(Datetolong, EqualsCountingTheDaysOfEachYear) {
    const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int base = 1995; base <= 2004; ++base) {
        int before = 0;  // days of the years from base to year - 1
        for (int year = base; year <= base + 13; ++year) {
            const bool leap = year % 4 == 0;
            int day_of_year = 0;
            for (int month = 1; month <= 12; ++month) {
                const int days = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
                for (int day : {1, 15, days}) {
                    char date[16];
                    std::snprintf(date, sizeof date, "%02d.%02d.%04d", day, month, year);
                    ASSERT_EQ(datetolong(date, base), before + day_of_year + day)
                        << date << " from " << base;
                }
                day_of_year += days;
            }
            before += leap ? 366 : 365;
        }
    }
}

}  // namespace
