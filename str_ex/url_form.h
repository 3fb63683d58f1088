// Decoding of web-form field text: '+' for a blank, '%' and two hexadecimal digits for a byte.
#ifndef DBFERRY_STR_EX_URL_FORM_H
#define DBFERRY_STR_EX_URL_FORM_H

namespace dbferry::str_ex {

// Value of a hexadecimal digit with upper-case letters only; 0 for anything else.
char hex_digit_upper(char character);

// Value of a hexadecimal digit in either case; 0 for anything else.
char hex_digit_any_case(char character);

// Decodes source into destination (which may be source itself: every byte is written at or
// before the place it was read from) and returns the number of bytes written before the NUL.
// An escape cut short by the end of the text is dropped.
int decode_form(const char *source, char *destination);

}  // namespace dbferry::str_ex

#endif
