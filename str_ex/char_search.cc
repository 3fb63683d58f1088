// Character search: DispChar, DispChar1, DispCharLast and DispCharLast1.
//
// The searches run on memchr and memrchr over the text's known length; a NUL character lies
// outside every searched range and so is never found.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <algorithm>

namespace dbferry::str_ex {

std::size_t find_first(std::string_view text, char character, std::size_t from) noexcept {
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    const void *hit = std::memchr(text.data() + from, character, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char *>(hit) - text.data());
}

std::size_t find_last(std::string_view text, char character, std::size_t from) noexcept {
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    const void *hit = memrchr(text.data() + from, character, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char *>(hit) - text.data());
}

int check_from(std::string_view text, int from) noexcept {
    // The range test comes first: an empty text with from = -1 is a negative position (-3),
    // with from = 0 a position past the end (-2).
    if (from >= 0 && static_cast<std::size_t>(from) >= text.size()) {
        return -2;
    }
    return from < 0 ? -3 : 0;
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

namespace {

// Distance from `from` to a found index, or -1 for none.
int distance(std::size_t index, int from) {
    return index == std::string_view::npos ? -1 : se::to_int(index) - from;
}

int absolute(std::size_t index) {
    return index == std::string_view::npos ? -1 : se::to_int(index);
}

}  // namespace

extern "C" {

int DispChar(const char *text, char character, int from) {
    const std::string_view t = se::view(text);
    const int code = se::check_from(t, from);
    return code != 0 ? code : distance(se::find_first(t, character, from), from);
}

int DispChar1(const char *text, char character, int from) {
    const std::string_view t = se::view(text);
    const int code = se::check_from(t, from);
    return code != 0 ? code : absolute(se::find_first(t, character, from));
}

int DispCharLast(const char *text, char character, int from) {
    const std::string_view t = se::view(text);
    const int code = se::check_from(t, from);
    return code != 0 ? code : distance(se::find_last(t, character, from), from);
}

int DispCharLast1(const char *text, char character, int limit) {
    const std::string_view t = se::view(text);
    const std::string_view range = limit < 0 ? t : t.substr(0, static_cast<std::size_t>(limit));
    return absolute(se::find_last(range, character, 0));
}

}  // extern "C"
