// The bytes of the batched result dialogue as the checker plays it for a client.
#include "batch_frames.h"

#include <charconv>
#include <cstdint>

namespace dbferry::conform {
namespace {

// Writes the length as four bytes with the highest first, whatever the byte order of the machine:
// 6000 is 0x1770 and goes out as 00 00 17 70.
void append_length(std::string &out, std::uint32_t length) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((length >> shift) & 0xff));
}

void append_framed(std::string &out, const std::optional<std::string> &value) {
    if (!value) {
        // No bytes follow this length, whereas an empty string goes out as length 0, so a reader
        // can tell the two apart.
        append_length(out, 0xffffffff);
        return;
    }
    append_length(out, static_cast<std::uint32_t>(value->size()));
    out += *value;
}

}  // namespace

std::string batch_header(std::span<const Column> columns, bool rows_follow) {
    std::string out = "COLUMNS " + std::to_string(columns.size()) + "\r\n";
    for (const Column &column : columns) {
        append_framed(out, column.name);
        append_framed(out, column.type);
    }
    out += rows_follow ? "NEXT\r\n" : "END\r\n";
    return out;
}

std::string batch(std::span<const Values> rows, std::string_view after) {
    std::string out = "ROWS " + std::to_string(rows.size()) + "\r\n";
    for (const Values &row : rows) {
        // Nothing marks the end of a row, so each row must hold as many values as the header named
        // columns.
        for (const std::optional<std::string> &value : row)
            append_framed(out, value);
    }
    out += after;
    return out;
}

std::optional<std::size_t> more_rows(std::string_view line) {
    constexpr std::string_view kMore = "MORE ";
    if (!line.starts_with(kMore) || !line.ends_with("\r\n"))
        return std::nullopt;
    // The length cannot wrap below zero: the prefix and the CR LF share no characters, so a line
    // that passed both tests has at least 7 bytes.
    const std::string_view digits = line.substr(kMore.size(), line.size() - kMore.size() - 2);
    std::size_t rows = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rows);
    // The empty test must come before front(). A number too large for size_t sets ec, and "5x"
    // leaves end short of the last character.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || ec != std::errc() ||
        end != digits.data() + digits.size() || rows < 1)
        return std::nullopt;
    return rows;
}

}  // namespace dbferry::conform
