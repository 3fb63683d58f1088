// Fragment search in memory. Every search is linear in the text: forward searches run on
// memmem, backward ones on memmem over blocks taken from the end, with a Boyer-Moore search
// over the reversed text behind it for texts that are full of hits (see find_backward). The results
// are those of trying every candidate index in turn and comparing a window of the fragment's length
// cut at it: a window that runs past the text's end is cut short and never equals a non-empty
// fragment, while an empty fragment equals every window.
#include "fragment_search.h"

#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <string.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

namespace dbferry::str_ex {
namespace detail {
namespace {

// Start of the first occurrence of a non-empty needle, or npos.
std::size_t find_forward(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size())
        return std::string_view::npos;
    const void *hit = needle.size() == 1
                          ? std::memchr(hay.data(), needle[0], hay.size())
                          : ::memmem(hay.data(), hay.size(), needle.data(), needle.size());
    if (hit == nullptr)
        return std::string_view::npos;
    return static_cast<const char *>(hit) - hay.data();
}

// Start of the last occurrence of a non-empty needle in hay, by Boyer-Moore over the reversed
// text: the last occurrence is the first one of the reversed needle. Linear in hay.
std::size_t find_backward_linear(std::string_view hay, std::string_view needle) {
    std::boyer_moore_searcher searcher(needle.rbegin(), needle.rend());
    auto [first, last] = searcher(hay.rbegin(), hay.rend());
    if (first == hay.rend())
        return std::string_view::npos;
    return static_cast<std::size_t>(hay.rend() - last);
}

// Start of the last occurrence of a non-empty needle, or npos. The text is searched in blocks
// from its end, each forwards with memmem from one hit to the next, so that an absent needle
// costs what memmem costs; the blocks start small and double, so that a needle near the end is
// found at once. A text full of hits would cost a memmem call for each, so once the hits have
// cost as much as the text the rest is searched by the linear Boyer-Moore form.
std::size_t find_backward(std::string_view hay, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n > hay.size())
        return std::string_view::npos;
    constexpr std::size_t kFirstBlock = 256, kLargestBlock = 64 * 1024;
    std::size_t block = kFirstBlock;
    std::size_t budget = hay.size();
    // Candidates not yet tried: [0, untried); each block tries [from, untried).
    for (std::size_t untried = hay.size() - n + 1; untried > 0;) {
        const std::size_t from = untried > block ? untried - block : 0;
        const std::string_view part = hay.substr(from, untried - from + n - 1);
        std::size_t last = std::string_view::npos;
        for (std::size_t at = 0;;) {
            const std::size_t hit = find_forward(part.substr(at), needle);
            if (hit == std::string_view::npos)
                break;
            last = at + hit;
            at = last + 1;
            if (n > budget)
                return find_backward_linear(hay.substr(0, untried + n - 1), needle);
            budget -= n;
        }
        if (last != std::string_view::npos)
            return from + last;
        untried = from;
        block = std::min(block * 2, kLargestBlock);
    }
    return std::string_view::npos;
}

}  // namespace
}  // namespace detail

int substr(char *destination, std::string_view source, int count, int index) {
    if (index < 0)
        return -1;
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t from = std::min(static_cast<std::size_t>(index), source.size());
    const std::size_t copied = std::min(n, source.size() - from);
    std::memcpy(destination, source.data() + from, copied);
    std::memset(destination + copied, 0, n - copied + 1);
    return 0;
}

int search_first(std::string_view text, std::string_view fragment) {
    if (text.empty())
        return -1;
    if (fragment.empty())
        return 0;
    const std::size_t at = detail::find_forward(text, fragment);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int search_first_from(std::string_view text, std::string_view fragment, int from) {
    if (from >= 0 && static_cast<std::size_t>(from) >= text.size())
        return -2;
    if (from < 0)
        return -3;
    if (fragment.empty())
        return from;
    const std::size_t at = detail::find_forward(text.substr(from), fragment);
    return at == std::string_view::npos ? -1 : static_cast<int>(at + from);
}

int search_last(std::string_view text, std::string_view fragment) {
    if (text.empty())
        return -1;
    if (fragment.empty())
        return static_cast<int>(text.size() - 1);
    const std::size_t at = detail::find_backward(text, fragment);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int search_last_within(std::string_view text, std::string_view fragment, int limit) {
    const std::size_t bound = limit > 0 ? static_cast<std::size_t>(limit) : text.size();
    if (fragment.empty())
        return static_cast<int>(bound);
    // Windows cut past the text's end are short, so only the text's own bytes can match.
    const std::size_t at = detail::find_backward(text.substr(0, bound), fragment);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int count_chars(const char *text, char character) {
    if (character == '\0')
        return 0;
    // One strchr per occurrence: no separate pass for the length, and the library's strchr
    // runs as fast as memchr between occurrences.
    int count = 0;
    for (const char *p = text; (p = std::strchr(p, character)) != nullptr; ++p)
        ++count;
    return count;
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

int Substr(char *destination, const char *source, int count, int index) {
    return sx::substr(destination, source, count, index);
}

int SearchOnFrag(const char *text, const char *fragment) {
    return sx::search_first(text, fragment);
}

int SearchOnFrag1(char *text, char *fragment) {
    sx::to_upper_in_place(sx::text_span(text));
    sx::to_upper_in_place(sx::text_span(fragment));
    return sx::search_first(text, fragment);
}

int SearchOnFrag_1(const char *text, const char *fragment, int from) {
    return sx::search_first_from(text, fragment, from);
}

int SearchOnFragLast(const char *text, const char *fragment) {
    return sx::or_no_memory([&] { return sx::search_last(text, fragment); });
}

int SearchOnFragLast_1(const char *text, const char *fragment, int limit) {
    return sx::or_no_memory([&] { return sx::search_last_within(text, fragment, limit); });
}

int CountChars(const char *text, char character) {
    return sx::count_chars(text, character);
}

}  // extern "C"
