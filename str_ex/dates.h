// Day numbers of dates written as DD.MM.YYYY (any separator bytes).
#ifndef DBFERRY_STR_EX_DATES_H
#define DBFERRY_STR_EX_DATES_H

#include <string_view>

namespace dbferry::str_ex {

// Day number of the date counted from 1 January of base_year as day 1, with every year
// divisible by 4 a leap year. -1 when the year is before base_year, the text is shorter than
// ten characters, the month is outside 1 to 12 or the number does not fit an int.
int day_number(std::string_view date, int base_year);

}  // namespace dbferry::str_ex

#endif
