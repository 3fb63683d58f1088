// Cutting texts into words at a one-byte separator, in the three word models: CpWord/CpWordN
// (runs of separators count as one), CpWord1/CpWord1N (extra separators stay in front of the
// word) and CpWord0/CpWord0N (fields: adjacent separators enclose an empty field).
//
// A word's end is found with memchr and the word copied with one memcpy. The numbered forms
// step through the words before the wanted one exactly as repeated calls of the model would,
// copying each into the word buffer, so the buffer holds the same bytes as after those calls.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {
namespace {

// Index of the next separator at or after from, or the text's end.
std::size_t word_end(std::string_view text, char separator, std::size_t from) noexcept {
    const std::size_t hit = find_first(text, separator, from);
    return hit == std::string_view::npos ? text.size() : hit;
}

// Index of the first byte at or after from that is not a separator, or the text's end.
std::size_t skip_separators(std::string_view text, char separator, std::size_t from) noexcept {
    while (from < text.size() && text[from] == separator) {
        ++from;
    }
    return from;
}

bool outside(std::string_view text, int position) noexcept {
    return position < 0 || static_cast<std::size_t>(position) >= text.size();
}

}  // namespace

int word_blank(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    const std::size_t begin = skip_separators(text, separator, static_cast<std::size_t>(position));
    const std::size_t end = word_end(text, separator, begin);
    copy(text.substr(begin, end - begin), word);
    return end == begin ? 0 : to_int(end);
}

int word_keep(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    const std::size_t begin = static_cast<std::size_t>(position);
    const std::size_t end = word_end(text, separator, skip_separators(text, separator, begin));
    copy(text.substr(begin, end - begin), word);
    return to_int(end + 1);
}

int word_field(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    const std::size_t begin = static_cast<std::size_t>(position);
    const std::size_t end = word_end(text, separator, begin);
    copy(text.substr(begin, end - begin), word);
    return to_int(end + 1);
}

int word_numbered(WordModel model, std::string_view text, char *word, char separator,
                  int number) noexcept {
    if (number <= 0) {
        return -2;
    }
    using Step = int (*)(std::string_view, char *, char, int) noexcept;
    const Step step = model == WordModel::blank  ? word_blank
                      : model == WordModel::keep ? word_keep
                                                 : word_field;
    int position = 0;
    for (int n = 0; n < number; ++n) {
        position = step(text, word, separator, position);
        if (position <= 0) {
            word[0] = '\0';
            return -1;
        }
    }
    return 0;
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int CpWord(const char *source, char *word, char separator, int position) {
    return se::word_blank(se::view(source), word, separator, position);
}

int CpWordN(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::blank, se::view(source), word, separator, number);
}

int CpWord1(const char *source, char *word, char separator, int position) {
    return se::word_keep(se::view(source), word, separator, position);
}

int CpWord1N(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::keep, se::view(source), word, separator, number);
}

int CpWord0(const char *source, char *word, char separator, int start) {
    return se::word_field(se::view(source), word, separator, start);
}

int CpWord0N(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::field, se::view(source), word, separator, number);
}

}  // extern "C"
