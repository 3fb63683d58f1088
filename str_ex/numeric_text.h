// Number text: validation of integer and decimal text, formatting of the digits that the
// standard ecvt conversion yields, padding and trimming of fractions, and decimal rounding.
#ifndef DBFERRY_STR_EX_NUMERIC_TEXT_H
#define DBFERRY_STR_EX_NUMERIC_TEXT_H

#include <string_view>

namespace dbferry::str_ex {

// 0 when text is a sign or a digit followed by digits only; else 1.
int check_integer(std::string_view text);

// 0 when text is a decimal number (sign or digit first, at most one point, never right after
// the sign nor last); else 1.
int check_decimal(std::string_view text);

// As check_decimal, and 2 as soon as more than max_places characters follow the first point.
int check_decimal_places(std::string_view text, unsigned max_places);

// Writes digits as decimal text with the point after point_position digits (zeros added on
// either side when the position lies outside the digits) and a leading '-' when sign is 1.
// Returns 1 when point_position > 15, else 0.
int format_ecvt(std::string_view digits, char *destination, int point_position, int sign);

// Copies number text padded to at least two decimal places.
void pad_two_places(std::string_view source, char *destination);

// Rounds decimal text half away from zero to places decimals: 0 rounded, 1 already short
// enough (zeros added), 2 no point (point and zeros added), -1 negative places or not a
// decimal number (nothing written).
int round_decimal(std::string_view text, char *destination, int places);

// Removes trailing fraction zeros and then the trailing point; 1 (unchanged) without a point.
int trim_fraction_zeros(char *text);

}  // namespace dbferry::str_ex

#endif
