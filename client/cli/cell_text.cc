// What a value shows in a table cell: a UTF-8 check by table (the well-formed sequences of
// Unicode's table 3-7), escapes for everything a terminal could take as a control.
#include "cell_text.h"

#include <array>

namespace dbferry::cli {

namespace {

// How a byte can start a UTF-8 sequence: its length (0: it cannot start one) and the range of
// the byte after it, which rules out overlong forms, surrogates and code points past U+10FFFF.
// Every later byte of a sequence is 0x80-0xBF.
struct Lead {
    unsigned char length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

constexpr std::array<Lead, 256> make_leads() {
    std::array<Lead, 256> leads{};
    for (int c = 0xC2; c <= 0xDF; ++c)
        leads[c] = {2, 0x80, 0xBF};
    for (int c = 0xE0; c <= 0xEF; ++c)
        leads[c] = {3, 0x80, 0xBF};
    leads[0xE0] = {3, 0xA0, 0xBF};  // no overlong three-byte form
    leads[0xED] = {3, 0x80, 0x9F};  // no surrogate
    for (int c = 0xF0; c <= 0xF4; ++c)
        leads[c] = {4, 0x80, 0xBF};
    leads[0xF0] = {4, 0x90, 0xBF};  // no overlong four-byte form
    leads[0xF4] = {4, 0x80, 0x8F};  // nothing past U+10FFFF
    return leads;
}
constexpr auto kLeads = make_leads();

// The length of the well-formed UTF-8 sequence at the front of `text`, or 0 when there is none.
std::size_t sequence_length(std::string_view text) noexcept {
    const Lead lead = kLeads[static_cast<unsigned char>(text[0])];
    if (lead.length == 0 || text.size() < lead.length)
        return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < lead.second_low || second > lead.second_high)
        return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return lead.length;
}

void append_hex(std::string &out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

void append_control(std::string &out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            append_hex(out, c);
    }
}

bool is_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string table_cell(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x7f) {
                out += static_cast<char>(c);
            } else {
                append_control(out, c);
            }
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(value.substr(i));
        if (n == 0) {
            append_hex(out, c);
            ++i;
            continue;
        }
        const bool c1_control = c == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0;
        for (std::size_t k = 0; k < n; ++k) {
            if (c1_control) {
                append_hex(out, static_cast<unsigned char>(value[i + k]));
            } else {
                out += value[i + k];
            }
        }
        i += n;
    }
    return out;
}

std::size_t display_width(std::string_view cell) noexcept {
    std::size_t n = 0;
    for (char c : cell)
        if (!is_continuation(c))
            ++n;
    return n;
}

std::string_view take_columns(std::string_view &cell, std::size_t columns) noexcept {
    if (columns == 0)
        columns = 1;
    std::size_t end = 0;
    for (std::size_t taken = 0; end < cell.size() && taken < columns; ++taken) {
        ++end;
        while (end < cell.size() && is_continuation(cell[end]))
            ++end;
    }
    const std::string_view front = cell.substr(0, end);
    cell.remove_prefix(end);
    return front;
}

}  // namespace dbferry::cli
