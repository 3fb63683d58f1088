// Copying and appending into caller-sized buffers: CpStr, StrCat, StrCat1, the counted copies
// CpStrN, CpStrN1, CpStrN2, and CpStrNLast, CpSubStr, CpStrFull.
//
// Every copy is one memmove of a length found first (strlen or strnlen, never reading past a
// NUL), so overlapping source and destination come out as a forward byte copy would leave them.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <algorithm>

namespace dbferry::str_ex {

std::size_t copy_bytes(std::string_view bytes, char *destination) noexcept {
    if (!bytes.empty()) {
        std::memmove(destination, bytes.data(), bytes.size());
    }
    return bytes.size();
}

std::size_t copy(std::string_view text, char *destination) noexcept {
    copy_bytes(text, destination);
    destination[text.size()] = '\0';
    return text.size();
}

std::size_t append(std::string_view text, char *destination) noexcept {
    const std::size_t old_length = std::strlen(destination);
    return old_length + copy(text, destination + old_length);
}

std::size_t copy_tail(std::string_view text, char *destination, int start) noexcept {
    const std::size_t from = std::min(static_cast<std::size_t>(std::max(start, 0)), text.size());
    return copy(text.substr(from), destination);
}

int copy_range(std::string_view text, char *destination, int from, int to) noexcept {
    if (from < 0 || to < 0 || from > to) {
        return -1;
    }
    const std::size_t stop = std::min(static_cast<std::size_t>(to), text.size());
    const std::size_t start = std::min(static_cast<std::size_t>(from), stop);
    copy(text.substr(start, stop - start), destination);
    return to_int(stop);
}

int copy_filled(std::string_view text, char *destination, int count, char fill) noexcept {
    if (count < 0) {
        destination[0] = '\0';
        return 0;
    }
    const std::size_t total = static_cast<std::size_t>(count);
    const std::size_t copied = copy_bytes(text.substr(0, total), destination);
    std::memset(destination + copied, static_cast<unsigned char>(fill), total - copied);
    destination[total] = '\0';
    return to_int(total - copied);
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

namespace {

// The first count bytes of a text at most, without reading past its NUL.
std::string_view prefix(const char *text, int count) {
    return {text, count <= 0 ? 0 : strnlen(text, static_cast<std::size_t>(count))};
}

// count bytes of a block whatever they hold (0 for a count of 0 or less).
std::string_view block(const char *bytes, int count) {
    return {bytes, count <= 0 ? 0 : static_cast<std::size_t>(count)};
}

}  // namespace

extern "C" {

int CpStr(const char *source, char *destination) {
    return se::to_int(se::copy(se::view(source), destination));
}

int StrCat(const char *source, char *destination) {
    return se::to_int(se::append(se::view(source), destination));
}

int StrCat1(const char *source, char *destination) {
    return StrCat(source, destination);
}

int CpStrN(const char *source, char *destination, int count) {
    return se::to_int(se::copy(prefix(source, count), destination));
}

int CpStrN1(const char *source, char *destination, int count) {
    return se::to_int(se::copy(block(source, count), destination));
}

int CpStrN2(const char *source, char *destination, int count) {
    return se::to_int(se::copy_bytes(block(source, count), destination));
}

int CpStrNLast(const char *source, char *destination, int start) {
    return se::to_int(se::copy_tail(se::view(source), destination, start));
}

int CpSubStr(const char *source, char *destination, int from, int to) {
    return se::copy_range(prefix(source, to), destination, from, to);
}

int CpStrFull(const char *source, char *destination, int count, char fill) {
    return se::copy_filled(prefix(source, count), destination, count, fill);
}

}  // extern "C"
