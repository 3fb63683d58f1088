// Small integer arithmetic and text: power0 (wrapping integer power) and INTtoSTR (decimal text
// of 0 to 99999 in a 6-byte buffer).
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <cstdint>

namespace dbferry::str_ex {

int power(int base, int exponent) noexcept {
    // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour, as the 32-bit
    // multiplication is meant to.
    std::uint32_t result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= static_cast<std::uint32_t>(base);
    }
    return static_cast<int>(result);
}

void integer_text(int value, char *destination) noexcept {
    if (value < 0 || value > 99999) {
        // No decimal text of such a value fits the 6 bytes; the marker says "out of range".
        std::memcpy(destination, "*****", 6);
        return;
    }
    char digits[5];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = digits[count - 1 - i];
    }
    destination[count] = '\0';
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int power0(int base, int exponent) {
    return se::power(base, exponent);
}

void INTtoSTR(int value, char *destination) {
    se::integer_text(value, destination);
}

}  // extern "C"
