// Fragment search in memory. Every search is linear in the text: forward searches run on
// memmem, backward ones on a Boyer-Moore search over the reversed text (linear for the first
// hit it reports). The results are those of trying every candidate index in turn and comparing
// a window of the fragment's length cut at it: a window that runs past the text's end is cut
// short and never equals a non-empty fragment, while an empty fragment equals every window.
#include "fragment_search.h"

#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <string.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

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

// Start of the last occurrence of a non-empty needle, or npos.
std::size_t find_backward(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size())
        return std::string_view::npos;
    if (needle.size() == 1) {
        const void *hit = ::memrchr(hay.data(), needle[0], hay.size());
        if (hit == nullptr)
            return std::string_view::npos;
        return static_cast<const char *>(hit) - hay.data();
    }
    // The last occurrence is the first one in the reversed text of the reversed needle.
    std::boyer_moore_searcher searcher(needle.rbegin(), needle.rend());
    auto [first, last] = searcher(hay.rbegin(), hay.rend());
    if (first == hay.rend())
        return std::string_view::npos;
    return static_cast<std::size_t>(hay.rend() - last);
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

int count_chars(std::string_view text, char character) {
    if (character == '\0')
        return 0;
    return static_cast<int>(std::count(text.begin(), text.end(), character));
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
    try {
        return sx::search_last(text, fragment);
    } catch (const std::bad_alloc &) {
        return -6;
    }
}

int SearchOnFragLast_1(const char *text, const char *fragment, int limit) {
    try {
        return sx::search_last_within(text, fragment, limit);
    } catch (const std::bad_alloc &) {
        return -6;
    }
}

int CountChars(const char *text, char character) {
    return sx::count_chars(text, character);
}

}  // extern "C"
