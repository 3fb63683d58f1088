// Upper-casing by code page 866 (ToHIGH, ToHIGH1) and the signed byte-range replacement UpSpace.
//
// The mapping is one 256-entry table built at compile time from the four letter rows of the
// code page, so each byte costs one lookup and no byte is ever converted twice.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <array>

namespace dbferry::str_ex {
namespace {

constexpr std::array<unsigned char, 256> make_upper_table() {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = static_cast<unsigned char>(c);
    }
    for (unsigned c = 0x61; c <= 0x7A; ++c) {  // Latin a..z
        table[c] = static_cast<unsigned char>(c - 0x20);
    }
    for (unsigned c = 0xA0; c <= 0xAF; ++c) {  // Cyrillic a..p (first half)
        table[c] = static_cast<unsigned char>(c - 0x20);
    }
    for (unsigned c = 0xE0; c <= 0xEF; ++c) {  // Cyrillic r..ya (second half)
        table[c] = static_cast<unsigned char>(c - 0x50);
    }
    table[0xF1] = 0xF0;  // Cyrillic yo
    return table;
}

constexpr std::array<unsigned char, 256> upper_table = make_upper_table();

}  // namespace

char to_upper(char byte) noexcept {
    return static_cast<char>(upper_table[static_cast<unsigned char>(byte)]);
}

void to_upper(std::string_view text, char *destination) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        destination[i] = to_upper(text[i]);
    }
    destination[text.size()] = '\0';
}

void to_upper_in_place(std::span<char> text) noexcept {
    for (char &c : text) {
        c = to_upper(c);
    }
}

void replace_between(std::span<char> text, int low, int high, char replacement) noexcept {
    for (char &c : text) {
        const int value = static_cast<signed char>(c);
        if (low < value && value < high) {
            c = replacement;
        }
    }
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

void ToHIGH(const char *source, char *destination) {
    se::to_upper(se::view(source), destination);
}

void ToHIGH1(char *text) {
    se::to_upper_in_place(se::text_span(text));
}

int UpSpace(char *text, int low, int high, char replacement) {
    const std::span<char> span = se::text_span(text);
    se::replace_between(span, low, high, replacement);
    return se::to_int(span.size());
}

}  // extern "C"
