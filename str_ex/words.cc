// Cutting texts into words at a one-byte separator, in the three word models: CpWord/CpWordN
// (runs of separators count as one), CpWord1/CpWord1N (extra separators stay in front of the
// word) and CpWord0/CpWord0N (fields: adjacent separators enclose an empty field).
//
// Each call walks the bytes once up to the end of its word, copying as it goes, and never
// measures the whole text (words are short and requests long: a library call per word or a
// strlen per call costs more than the bytes). The numbered forms step through the words before
// the wanted one exactly as repeated calls of the model would, copying each into the word
// buffer, so the buffer holds the same bytes as after those calls.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

namespace dbferry::str_ex {
namespace {

// Where a copied run ended: the byte of the text that stopped it and the NUL written in the word.
struct RunEnd {
    const char *at;
    char *nul;
};

// Copies the bytes from `from` up to the next separator or the NUL, and a NUL, to out. With
// `separators` true it copies a run of separators instead. A NUL separator matches nothing.
// (The word pointer travels by value: a char store could alias a pointer held in memory and
// force a reload per byte.)
template <bool separators>
RunEnd copy_run(const char *from, char separator, char *out) noexcept {
    while (*from != '\0' && (*from == separator) == separators) {
        *out++ = *from++;
    }
    *out = '\0';
    return {from, out};
}

int index_of(const char *text, const char *byte) noexcept {
    return to_int(static_cast<std::size_t>(byte - text));
}

// The three models' steps, kept in this file so that the numbered loop inlines them.
int blank_step(const char *text, char *word, char separator, std::size_t position) noexcept {
    const char *begin = text + position;
    while (*begin != '\0' && *begin == separator) {
        ++begin;
    }
    const char *const end = copy_run<false>(begin, separator, word).at;
    return end == begin ? 0 : index_of(text, end);
}

int keep_step(const char *text, char *word, char separator, std::size_t position) noexcept {
    const RunEnd front = copy_run<true>(text + position, separator, word);
    return index_of(text, copy_run<false>(front.at, separator, front.nul).at) + 1;
}

int field_step(const char *text, char *word, char separator, std::size_t position) noexcept {
    return index_of(text, copy_run<false>(text + position, separator, word).at) + 1;
}

// The loop of the numbered forms over one model. Every step ends at, or just past, the byte
// that ended its word, and all bytes before that byte belong to the text; so whether the next
// position lies inside the text shows in the byte before it and the byte at it, without
// measuring the text.
template <typename Step>
int step_to(Step step, const char *text, char *word, char separator, int number) noexcept {
    std::size_t position = 0;
    for (int n = 0; n < number; ++n) {
        const bool inside =
            position == 0 ? text[0] != '\0' : text[position - 1] != '\0' && text[position] != '\0';
        const int next = inside ? step(text, word, separator, position) : -1;
        if (next <= 0) {
            word[0] = '\0';
            return -1;
        }
        position = static_cast<std::size_t>(next);
    }
    return 0;
}

// Whether position lies inside text (0 <= position < length), reading at most position + 1
// bytes.
bool inside(const char *text, int position) noexcept {
    return position >= 0 && strnlen(text, static_cast<std::size_t>(position) + 1) >
                                static_cast<std::size_t>(position);
}

}  // namespace

int word_at(WordModel model, const char *text, char *word, char separator, int position) noexcept {
    if (!inside(text, position)) {
        return -1;
    }
    const auto start = static_cast<std::size_t>(position);
    switch (model) {
        case WordModel::blank:
            return blank_step(text, word, separator, start);
        case WordModel::keep:
            return keep_step(text, word, separator, start);
        case WordModel::field:
            break;
    }
    return field_step(text, word, separator, start);
}

int word_numbered(WordModel model, const char *text, char *word, char separator,
                  int number) noexcept {
    if (number <= 0) {
        return -2;
    }
    switch (model) {
        case WordModel::blank:
            return step_to(blank_step, text, word, separator, number);
        case WordModel::keep:
            return step_to(keep_step, text, word, separator, number);
        case WordModel::field:
            break;
    }
    return step_to(field_step, text, word, separator, number);
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

int CpWord(const char *source, char *word, char separator, int position) {
    return se::word_at(se::WordModel::blank, source, word, separator, position);
}

int CpWordN(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::blank, source, word, separator, number);
}

int CpWord1(const char *source, char *word, char separator, int position) {
    return se::word_at(se::WordModel::keep, source, word, separator, position);
}

int CpWord1N(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::keep, source, word, separator, number);
}

int CpWord0(const char *source, char *word, char separator, int start) {
    return se::word_at(se::WordModel::field, source, word, separator, start);
}

int CpWord0N(const char *source, char *word, char separator, int number) {
    return se::word_numbered(se::WordModel::field, source, word, separator, number);
}

}  // extern "C"
