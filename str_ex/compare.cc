// Comparison of texts by signed bytes: COMPstr, COMPstrN, COMPne and the two-part COMPstrF.
//
// Texts are walked with memcmp, which finds equal stretches far faster than a byte loop; only
// the first differing byte is then ordered by its signed value, so the results are those of the
// byte-by-byte walk (0 equal, 1 first smaller, -1 first larger).
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <algorithm>

namespace dbferry::str_ex {
namespace {

// Orders two differing bytes as signed 8-bit values.
int order(char first, char second) noexcept {
    return static_cast<signed char>(first) < static_cast<signed char>(second) ? 1 : -1;
}

// Index of the first byte where the blocks differ, or count when they are equal.
std::size_t first_mismatch(const char *first, const char *second, std::size_t count) noexcept {
    if (std::memcmp(first, second, count) == 0) {
        return count;
    }
    // Narrow down in chunks that memcmp checks quickly, then by byte inside the chunk.
    constexpr std::size_t chunk = 64;
    std::size_t i = 0;
    while (count - i > chunk && std::memcmp(first + i, second + i, chunk) == 0) {
        i += chunk;
    }
    while (first[i] == second[i]) {
        ++i;
    }
    return i;
}

}  // namespace

int compare(std::string_view first, std::string_view second) noexcept {
    const std::size_t common = std::min(first.size(), second.size());
    const std::size_t i = first_mismatch(first.data(), second.data(), common);
    if (i < common) {
        return order(first[i], second[i]);
    }
    if (first.size() == second.size()) {
        return 0;
    }
    // The shorter text's NUL meets a byte of the longer one and takes part as 0.
    const char first_byte = i < first.size() ? first[i] : '\0';
    const char second_byte = i < second.size() ? second[i] : '\0';
    return order(first_byte, second_byte);
}

int compare_block(const char *first, const char *second, std::size_t count) noexcept {
    const std::size_t i = first_mismatch(first, second, count);
    return i < count ? order(first[i], second[i]) : 0;
}

int compare_tolerant(std::string_view first, std::string_view second, int tolerance) noexcept {
    if (first.size() != second.size()) {
        return -1;
    }
    if (tolerance < 0) {
        return -2;  // even no difference is more than a negative tolerance
    }
    long differences = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        differences += first[i] != second[i];
    }
    return differences > tolerance ? -2 : 0;
}

int compare_two_part(std::string_view first, std::string_view second) noexcept {
    if (first.empty() || second.empty()) {
        return -3;
    }
    const std::size_t first_point = first.find('.');
    const std::size_t second_point = second.find('.');
    const bool first_split = first_point != std::string_view::npos;
    const bool second_split = second_point != std::string_view::npos;
    if (!first_split && !second_split) {
        return compare(first, second);
    }
    if (!first_split) {
        return 1;
    }
    if (!second_split) {
        return -1;
    }
    // Whole parts take part, however long: a part is never cut short.
    const int by_second_part =
        compare(first.substr(first_point + 1), second.substr(second_point + 1));
    if (by_second_part != 0) {
        return by_second_part;
    }
    return compare(first.substr(0, first_point), second.substr(0, second_point));
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int lenstr(const char *text) {
    return se::to_int(std::strlen(text));
}

int COMPstr(const char *first, const char *second) {
    return se::compare(se::view(first), se::view(second));
}

int COMPstrN(const char *first, const char *second, int count) {
    return count <= 0 ? 0 : se::compare_block(first, second, static_cast<std::size_t>(count));
}

int COMPne(const char *first, const char *second, int tolerance) {
    return se::compare_tolerant(se::view(first), se::view(second), tolerance);
}

int COMPstrF(const char *first, const char *second) {
    return se::compare_two_part(se::view(first), se::view(second));
}

}  // extern "C"
