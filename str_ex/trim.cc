// Trimming and removal of one character: DelSpace (front run), DelSpaceLast (end run) and
// DelSpaceAll (every occurrence).
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {

std::size_t trim_front(std::span<char> text, char character) noexcept {
    if (character == '\0') {
        return 0;
    }
    std::size_t run = 0;
    while (run < text.size() && text[run] == character) {
        ++run;
    }
    if (run != 0) {
        // The rest moves down together with its NUL, which sits just past the span.
        std::memmove(text.data(), text.data() + run, text.size() - run + 1);
    }
    return run;
}

std::size_t trim_back(std::span<char> text, char character) noexcept {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == character) {
        --end;
    }
    if (end != text.size()) {
        text[end] = '\0';
    }
    return text.size() - end;
}

std::size_t remove_all(std::string_view text, char *destination, char character) noexcept {
    // Writing never overtakes reading, so destination may be the text's own buffer.
    std::size_t out = 0;
    for (const char c : text) {
        if (c != character) {
            destination[out++] = c;
        }
    }
    destination[out] = '\0';
    return out;
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int DelSpace(char *text, char character) {
    return se::to_int(se::trim_front(se::text_span(text), character));
}

int DelSpaceLast(char *text, char character) {
    return se::to_int(se::trim_back(se::text_span(text), character));
}

int DelSpaceAll(const char *source, char *destination, char character) {
    return se::to_int(se::remove_all(se::view(source), destination, character));
}

}  // extern "C"
