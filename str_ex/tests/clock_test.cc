// Clock readings and the date and time stamps built from one reading.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "str_ex_internal.h"

namespace {

// These tests check the date and time stamps and the single clock readings. Fixed moments are
// built here and passed straight to the internal formatters, so their expected texts do not depend
// on when the test runs. The public functions read the real clock, so their results are compared
// with readings taken before and after them, or only checked for range and shape. A last test
// writes stamps over older text in one buffer.
std::tm moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    // std::tm counts years from 1900 and months from 0, so March 2004 is stored as 104 and 2.
    // Fields not assigned here, such as tm_wday, stay 0.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

TEST(Clock, StampsOfAMoment) {
    const struct {
        const char *name;
        std::tm when;
        char separator_date;
        char separator_time;
        const char *date;
        const char *time;
    } cases[] = {
        {"morning, padded fields", moment(2004, 3, 3, 9, 7, 5), '/', '.', "03/03/2004", "09.07.05"},
        {"last second of a day", moment(2004, 12, 25, 23, 59, 59), '/', '.', "25/12/2004",
         "23.59.59"},
        {"midnight on the first", moment(1999, 1, 1, 0, 0, 0), '/', ':', "01/01/1999", "00:00:00"},
        {"tens without padding", moment(2010, 10, 10, 10, 10, 10), '-', '.', "10-10-2010",
         "10.10.10"},
        {"leap second", moment(2016, 12, 31, 23, 59, 60), '/', '.', "31/12/2016", "23.59.60"},
        {"NUL separator appends nothing", moment(2004, 3, 3, 9, 7, 5), '\0', '\0', "03032004",
         "090705"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The old text is 13 characters long, more than either stamp. A stamp that was appended,
        // or written without its own NUL, would leave part of it visible in the comparison.
        char date[16] = "old text here";
        char time[16] = "old text here";
        dbferry::str_ex::format_date(c.when, c.separator_date, date);
        dbferry::str_ex::format_time(c.when, c.separator_time, time);
        EXPECT_STREQ(date, c.date);
        EXPECT_STREQ(time, c.time);
    }
}

// The readings of now, taken twice around the calls, so that a tick between them is allowed.
TEST(Clock, ReadingsAndStampsFollowTheLocalTime) {
    // This reading must come before the Get calls and its partner after them, or a value could
    // fall outside the pair when the date changes during the test.
    const std::tm before = dbferry::str_ex::local_now();
    const int year = GetYear();
    const int month = GetMon();
    const int day = GetMday();
    const int hour = GetHour();
    const int minute = GetMin();
    const int second = GetSec();
    // Nine characters match neither the 10 of a date nor the 8 of a time, so a call that left its
    // buffer alone would fail the length checks below.
    char date[16] = "something";
    char time[16] = "something";
    GetDateNow(date, '/');
    GetTimeNow(time, '.');
    const std::tm after = dbferry::str_ex::local_now();

    EXPECT_TRUE(year == before.tm_year + 1900 || year == after.tm_year + 1900);
    // local_now gives zero fields when the time cannot be converted, and a zero tm_year reads as
    // 1900. This bound keeps such a result from passing by mere agreement.
    EXPECT_GE(year, 2000);
    EXPECT_TRUE(month == before.tm_mon + 1 || month == after.tm_mon + 1);
    EXPECT_TRUE(month >= 1 && month <= 12);
    // From here on only ranges are checked, because these fields may move on between two calls. A
    // second of 60 is allowed for a leap second.
    EXPECT_TRUE(day >= 1 && day <= 31);
    EXPECT_TRUE(hour >= 0 && hour <= 23);
    EXPECT_TRUE(minute >= 0 && minute <= 59);
    EXPECT_TRUE(second >= 0 && second <= 60);

    char expected_before[16], expected_after[16];
    dbferry::str_ex::format_date(before, '/', expected_before);
    dbferry::str_ex::format_date(after, '/', expected_after);
    // The whole stamp must equal one of the two, so a date mixing fields of two different days
    // fails.
    EXPECT_TRUE(std::strcmp(date, expected_before) == 0 || std::strcmp(date, expected_after) == 0)
        << date;
    EXPECT_EQ(std::strlen(date), 10u);
    EXPECT_EQ(std::strlen(time), 8u);
    EXPECT_EQ(time[2], '.');
    EXPECT_EQ(time[5], '.');
}

TEST(Clock, AStampReplacesTheBuffersText) {
    char buffer[32] = "01/01/2000";
    GetTimeNow(buffer, '.');
    // The shorter stamp must cut off the tail of the 10-character date. Appending would give 18
    // here, and 18 again after the date below.
    EXPECT_EQ(std::strlen(buffer), 8u);
    GetDateNow(buffer, '/');
    EXPECT_EQ(std::strlen(buffer), 10u);
    EXPECT_EQ(buffer[2], '/');
}

}  // namespace
