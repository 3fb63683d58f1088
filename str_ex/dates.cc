// Day numbers. The fields sit at fixed places (day 0-1, month 3-4, year 6-9) and are read the
// way the C library's atol reads a number; the year's leap days are the years divisible by 4
// from the base year up to the year before the date (no century rule).
#include "dates.h"

#include <dbferry/str_ex.h>

#include <climits>
#include <cstdint>

namespace dbferry::str_ex {
namespace detail {
namespace {

// atol on a fixed field: leading white space, an optional sign, then digits up to the first
// non-digit; 0 when no digit follows.
long long field_value(std::string_view field) {
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < field.size() && space(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    long long value = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9')
        value = value * 10 + (field[i++] - '0');
    return negative ? -value : value;
}

long long floor_div4(long long n) {
    return n >= 0 ? n / 4 : -((-n + 3) / 4);
}

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace
}  // namespace detail

int day_number(std::string_view date, int base_year) {
    if (date.size() < 10)
        return -1;
    const long long day = detail::field_value(date.substr(0, 2));
    const long long month = detail::field_value(date.substr(3, 2));
    const long long year = detail::field_value(date.substr(6, 4));
    if (year < base_year || month < 1 || month > 12)
        return -1;
    const long long years = year - base_year;
    // Years divisible by 4 in [base_year, year - 1].
    const long long leap_days =
        detail::floor_div4(year - 1) - detail::floor_div4(static_cast<long long>(base_year) - 1);
    long long result = 365 * years + leap_days + detail::kDaysBeforeMonth[month - 1] + day;
    if (month > 2 && year % 4 == 0)
        ++result;
    if (result < INT_MIN || result > INT_MAX)
        return -1;
    return static_cast<int>(result);
}

}  // namespace dbferry::str_ex

extern "C" int datetolong(const char *date, int base_year) {
    return dbferry::str_ex::day_number(date, base_year);
}
