// Upper-casing by code page 866 (ToHIGH, ToHIGH1) and the signed byte-range replacement UpSpace.
//
// The mapping is one 256-entry table built at compile time from the four letter rows of the
// code page, so each byte costs one lookup and no byte is ever converted twice. Long texts go
// 16 bytes at a time through the same four rows as range tests on a byte vector, which gives
// the table's bytes without a load per byte; the tail goes through the table.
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

// Sixteen bytes as one vector (GNU vector extension; plain SSE2 on x86-64).
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t block_size = sizeof(Block);

// Whether each lane lies in first..first + (size - 1): an all-ones lane when it does. The
// subtraction wraps, so one unsigned comparison tests both ends of the row.
Block in_row(Block b, unsigned char first, unsigned char size) noexcept {
    return static_cast<Block>(static_cast<Block>(b - first) < size);
}

// Upper-cases one block: each row's range test yields an all-ones lane mask, which selects the
// row's change; lanes in no row change by 0.
Block to_upper(Block b) noexcept {
    const Block latin = in_row(b, 0x61, 26);
    const Block cyrillic_low = in_row(b, 0xA0, 16);
    const Block cyrillic_high = in_row(b, 0xE0, 16);
    const Block yo = static_cast<Block>(b == 0xF1);
    return b - ((latin & 0x20) | (cyrillic_low & 0x20) | (cyrillic_high & 0x50) | (yo & 0x01));
}

// Upper-cases count bytes from source to destination (which may be source itself).
void to_upper_bytes(const char *source, char *destination, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; count - i >= block_size; i += block_size) {
        Block b;
        std::memcpy(&b, source + i, block_size);
        b = to_upper(b);
        std::memcpy(destination + i, &b, block_size);
    }
    for (; i < count; ++i) {
        destination[i] = static_cast<char>(upper_table[static_cast<unsigned char>(source[i])]);
    }
}

}  // namespace

char to_upper(char byte) noexcept {
    return static_cast<char>(upper_table[static_cast<unsigned char>(byte)]);
}

void to_upper(std::string_view text, char *destination) noexcept {
    to_upper_bytes(text.data(), destination, text.size());
    destination[text.size()] = '\0';
}

void to_upper_in_place(std::span<char> text) noexcept {
    to_upper_bytes(text.data(), text.data(), text.size());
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
