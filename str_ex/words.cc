// Cutting texts into words at a one-byte separator, in the three word models: CpWord/CpWordN
// (runs of separators count as one), CpWord1/CpWord1N (extra separators stay in front of the
// word) and CpWord0/CpWord0N (fields: adjacent separators enclose an empty field).
//
// Each call walks the bytes once, copying as it goes (words are short: a library call per word
// costs more than the bytes). The numbered forms step through the words before the wanted one
// exactly as repeated calls of the model would, copying each into the word buffer, so the
// buffer holds the same bytes as after those calls.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {
namespace {

// Where a copied run ended: the index in the text and the NUL written in the word.
struct RunEnd {
    std::size_t index;
    char *nul;
};

// Copies the bytes from `from` up to the next separator or the text's end, and a NUL, to out.
// With `separators` true it copies a run of separators instead. (The word pointer travels by
// value: a char store could alias a pointer held in memory and force a reload per byte.)
template <bool separators>
RunEnd copy_run(std::string_view text, char separator, std::size_t from, char *out) noexcept {
    const char *const bytes = text.data();
    const std::size_t size = text.size();
    while (from < size && (bytes[from] == separator) == separators) {
        *out++ = bytes[from++];
    }
    *out = '\0';
    return {from, out};
}

bool outside(std::string_view text, int position) noexcept {
    return position < 0 || static_cast<std::size_t>(position) >= text.size();
}

}  // namespace

int word_blank(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    std::size_t begin = static_cast<std::size_t>(position);
    while (begin < text.size() && text[begin] == separator) {
        ++begin;
    }
    const std::size_t end = copy_run<false>(text, separator, begin, word).index;
    return end == begin ? 0 : to_int(end);
}

int word_keep(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    const RunEnd front = copy_run<true>(text, separator, static_cast<std::size_t>(position), word);
    return to_int(copy_run<false>(text, separator, front.index, front.nul).index + 1);
}

int word_field(std::string_view text, char *word, char separator, int position) noexcept {
    if (outside(text, position)) {
        return -1;
    }
    return to_int(copy_run<false>(text, separator, static_cast<std::size_t>(position), word).index +
                  1);
}

namespace {

// The loop of the numbered forms over one model, which the compiler inlines into it.
template <typename Step>
int step_to(Step step, std::string_view text, char *word, char separator, int number) noexcept {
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

}  // namespace

int word_numbered(WordModel model, std::string_view text, char *word, char separator,
                  int number) noexcept {
    if (number <= 0) {
        return -2;
    }
    switch (model) {
        case WordModel::blank:
            return step_to([](auto... a) { return word_blank(a...); }, text, word, separator,
                           number);
        case WordModel::keep:
            return step_to([](auto... a) { return word_keep(a...); }, text, word, separator,
                           number);
        case WordModel::field:
            break;
    }
    return step_to([](auto... a) { return word_field(a...); }, text, word, separator, number);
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
