// Number text. The validators are single scans in a fixed order of tests, because the order
// decides which code a malformed text gets. Rounding works on the digits of the text itself,
// never on a binary value, so it is exact for any length.
#include "numeric_text.h"

#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <cstring>

namespace dbferry::str_ex {
namespace detail {
namespace {

bool is_digit(char c) {
    // Bytes from 0x80 up become 128 to 255 here, so they fail the upper bound whether plain char
    // is signed or not.
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9';
}

bool is_sign(char c) {
    return c == '-' || c == '+';
}

// The emptiness test comes first, so text[0] is read only when it exists; the decimal validators
// also rely on it before calling text.back().
bool starts_number(std::string_view text) {
    return !text.empty() && (is_sign(text[0]) || is_digit(text[0]));
}

// Returns the new end so that calls can be chained. No NUL is written, so the caller terminates
// the text, and the two ranges must not overlap.
char *put(char *out, std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

char *put_zeros(char *out, std::size_t count) {
    std::memset(out, '0', count);
    return out + count;
}

}  // namespace
}  // namespace detail

int check_integer(std::string_view text) {
    if (!detail::starts_number(text))
        return 1;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!detail::is_digit(text[i]))
            return 1;
    }
    return 0;
}

int check_decimal(std::string_view text) {
    if (!detail::starts_number(text))
        return 1;
    // Refuses "-.5"; ".5" has already failed because a point cannot start a number.
    if (detail::is_sign(text[0]) && text.size() > 1 && text[1] == '.')
        return 1;
    int points = 0;
    // Points are only counted here, so "1.2.3" runs to the end and is refused by the test after
    // the loop.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '.') {
            ++points;
        } else if (!detail::is_digit(text[i])) {
            return 1;
        }
    }
    if (points > 1 || text.back() == '.')
        return 1;
    return 0;
}

// The scan stops at the first problem, so position decides the code: with max_places 2, "1.23x"
// gives 1 at the x, while "1.234x" gives 2 at the 4 and the x is never seen.
int check_decimal_places(std::string_view text, unsigned max_places) {
    if (!detail::starts_number(text))
        return 1;
    if (detail::is_sign(text[0]) && text.size() > 1 && text[1] == '.')
        return 1;
    int points = 0;
    unsigned places = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const bool point = text[i] == '.';
        if (!point && !detail::is_digit(text[i]))
            return 1;
        // Every character after the first point counts as a place, a second point too.
        if (points > 0 && ++places > max_places)
            return 2;
        // Counted after the places test, so the first point is not itself a place.
        if (point)
            ++points;
    }
    if (points > 1 || text.back() == '.')
        return 1;
    return 0;
}

int format_ecvt(std::string_view digits, char *destination, int point_position, int sign) {
    char *out = destination;
    if (sign == 1)
        *out++ = '-';
    // The number is below one: digits "5" with position -2 give "0.005", and "125" with position 0
    // gives "0.125".
    if (point_position <= 0) {
        *out++ = '0';
        if (!digits.empty()) {
            *out++ = '.';
            // Widened before the negation, because negating the smallest int would overflow.
            out = detail::put_zeros(out, -static_cast<long long>(point_position));
            out = detail::put(out, digits);
        }
    } else {
        const std::size_t whole = static_cast<std::size_t>(point_position);
        // Digits "12345" with position 2 give "12.345"; "12" with position 4 takes the other
        // branch and gives "1200".
        if (whole < digits.size()) {
            out = detail::put(out, digits.substr(0, whole));
            *out++ = '.';
            out = detail::put(out, digits.substr(whole));
        } else {
            out = detail::put(out, digits);
            out = detail::put_zeros(out, whole - digits.size());
        }
    }
    *out = '\0';
    // The code reports only the size of the position; the text is written in full either way.
    return point_position > 15 ? 1 : 0;
}

// "3.5" becomes "3.50", "3" becomes "3.00", and longer fractions are copied uncut. The source is
// not validated, and destination needs up to four bytes more than its length.
void pad_two_places(std::string_view source, char *destination) {
    char *out = detail::put(destination, source);
    const std::size_t point = source.find('.');
    if (point == std::string_view::npos) {
        out = detail::put(out, ".00");
    } else {
        const std::size_t places = source.size() - point - 1;
        if (places < 2)
            out = detail::put_zeros(out, 2 - places);
    }
    *out = '\0';
}

int round_decimal(std::string_view text, char *destination, int places) {
    if (places < 0 || check_decimal(text) != 0)
        return -1;
    const std::size_t p = static_cast<std::size_t>(places);
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) {
        char *out = detail::put(destination, text);
        if (p > 0) {
            *out++ = '.';
            out = detail::put_zeros(out, p);
        }
        *out = '\0';
        return 2;
    }
    const std::size_t fraction = text.size() - point - 1;
    // Nothing is dropped, so no rounding is needed: "12.5" to 3 places becomes "12.500".
    if (p >= fraction) {
        char *out = detail::put(destination, text);
        out = detail::put_zeros(out, p - fraction);
        *out = '\0';
        return 1;
    }
    // The kept part goes to destination[1..], leaving destination[0] free for a carry that
    // runs out of digits. The validator guarantees that the first dropped character is a digit.
    const std::size_t kept = point + p + 1;
    char *work = destination + 1;
    // The copy is shifted by one byte, so text and destination must not overlap.
    std::memcpy(work, text.data(), kept);
    char *start = work;
    // The first dropped digit alone decides: "2.449" to 1 place gives "2.4". Working on the
    // magnitude makes negative numbers round away from zero too.
    if (text[kept] >= '5') {
        std::size_t j = kept;
        bool carry = true;
        // Runs from the last kept digit leftwards; a point matches no branch, so the carry passes
        // over it. "9.96" to 1 place turns "9.9" into "0.0" with the carry still set.
        while (carry && j > 0) {
            char &c = work[--j];
            if (c >= '0' && c <= '8') {
                ++c;
                carry = false;
            } else if (c == '9') {
                // The sign moves into the spare byte and the carried 1 takes its place, so "-9.96"
                // to 1 place gives "-10.0".
                c = '0';
            } else if (detail::is_sign(c) && j == 0) {
                destination[0] = c;
                c = '1';
                start = destination;
                carry = false;
            }
        }
        if (carry) {
            destination[0] = '1';
            start = destination;
        }
    }
    // The difference is 1 when the spare byte was used, else 0.
    std::size_t length = (work - start) + kept;
    if (p == 0)
        --length;  // the point itself is the last kept character
    // Source and target overlap by all but one byte when the spare byte stayed free, hence
    // memmove.
    std::memmove(destination, start, length);
    destination[length] = '\0';
    return 0;
}

int trim_fraction_zeros(char *text) {
    // Without this test the zeros of a whole number such as "100" would be trimmed.
    if (std::strchr(text, '.') == nullptr)
        return 1;
    std::span<char> digits = text_span(text);
    // The point stops the zero trimming, so "10.00" shrinks to "10." and the next step leaves
    // "10".
    digits = digits.first(digits.size() - trim_back(digits, '0'));
    trim_back(digits, '.');
    return 0;
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

int testnum_l(const char *text) {
    return sx::check_integer(text);
}

int testnum_p(const char *text) {
    return sx::check_decimal(text);
}

int testnum_m(const char *text, char max_places) {
    // Going through unsigned char keeps the limit within 0 to 255 where char is signed; -1 would
    // mean 255 places.
    return sx::check_decimal_places(text, static_cast<unsigned char>(max_places));
}

int best_ecvt(const char *digits, char *destination, int point_position, int sign) {
    return sx::format_ecvt(digits, destination, point_position, sign);
}

void app0(const char *source, char *destination) {
    sx::pad_two_places(source, destination);
}

int ROUND(const char *text, char *destination, int places) {
    return sx::round_decimal(text, destination, places);
}

int Del0Last(char *text) {
    return sx::trim_fraction_zeros(text);
}

}  // extern "C"
