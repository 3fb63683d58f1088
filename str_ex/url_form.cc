// Web-form decoding. Escapes decode by the upper-case digit rule, so "%2f" gives a blank;
// nothing is validated and nothing is reported.
#include "url_form.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {

char hex_digit_upper(char character) {
    const unsigned char c = static_cast<unsigned char>(character);
    if (c >= '0' && c <= '9')
        return static_cast<char>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<char>(c - 'A' + 10);
    return 0;
}

char hex_digit_any_case(char character) {
    const unsigned char c = static_cast<unsigned char>(character);
    if (c >= 'a' && c <= 'f')
        return static_cast<char>(c - 'a' + 10);
    return hex_digit_upper(character);
}

int decode_form(const char *source, char *destination) {
    // Both sides are walked through plain pointers: destination may alias source, and the
    // write index never passes the read index.
    int written = 0;
    for (const char *s = source; *s != '\0'; ++s) {
        char out = *s;
        if (*s == '+') {
            out = ' ';
        } else if (*s == '%') {
            if (s[1] == '\0' || s[2] == '\0')
                break;
            const unsigned value = 16u * static_cast<unsigned char>(hex_digit_upper(s[1])) +
                                   static_cast<unsigned char>(hex_digit_upper(s[2]));
            out = static_cast<char>(value & 0xFFu);
            s += 2;
        }
        destination[written++] = out;
    }
    destination[written] = '\0';
    return written;
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

char SignToDigit_16(char character) {
    return sx::hex_digit_upper(character);
}

char SignToDigit_16_low(char character) {
    return sx::hex_digit_any_case(character);
}

int CpStr_CGI(const char *source, char *destination) {
    return sx::decode_form(source, destination);
}

}  // extern "C"
