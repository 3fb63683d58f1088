// Editing. Each operation is one forward pass from source to destination, so none needs a
// working buffer or a size limit; replace_all searches the source itself, which is the same as
// searching the edited text just past each inserted replacement.
#include "editing.h"

#include <dbferry/str_ex.h>

#include <string.h>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fragment_search.h"

namespace dbferry::str_ex {
namespace detail {
namespace {

// Appends bytes at out and returns the new end. No NUL is written here, so calls can be chained
// until finish closes the text. Because this is memcpy, the destination must not overlap the
// source.
char *put(char *out, std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

int finish(char *destination, char *out) {
    *out = '\0';
    return static_cast<int>(out - destination);
}

}  // namespace
}  // namespace detail

// With source "abcdef", insert "XY", cut 2, resume 4 and limit 6 the result is "abXYef". A resume
// below cut repeats source bytes: cut 4 and resume 2 give "abcdXYcdef".
int insert_substring(std::string_view source, std::string_view insert, char *destination, int cut,
                     int resume, int limit) {
    if (cut < 0 || resume < 0)
        return -1;
    // A limit of 0 or less makes the source count as empty; it does not mean "no limit".
    const std::size_t end = std::min<std::int64_t>(source.size(), std::max(limit, 0));
    const std::size_t head = std::min<std::size_t>(source.size(), cut);
    // The limit falls inside the head: the source ends there and nothing is inserted.
    if (head > end)
        return detail::finish(destination, detail::put(destination, source.substr(0, end)));
    char *out = detail::put(destination, source.substr(0, head));
    out = detail::put(out, insert);
    // A resume index at or past the source's end copies nothing more.
    const std::size_t from = static_cast<std::size_t>(resume);
    if (from < end)
        out = detail::put(out, source.substr(from, end - from));
    return detail::finish(destination, out);
}

int overwrite_substring(std::string_view source, std::string_view replacement, char *destination,
                        int position, int limit) {
    // Summed in 64 bits because position plus the length can exceed an int; such a sum is refused
    // before the narrowing cast below.
    const std::int64_t resume =
        std::int64_t{position} + static_cast<std::int64_t>(replacement.size());
    if (position < 0 || resume > INT32_MAX)
        return -1;
    // A position past the source's end is clamped there, so the replacement follows the last byte
    // without a gap.
    return insert_substring(source, replacement, destination, position, static_cast<int>(resume),
                            limit);
}

int replace_all(std::string_view source, std::string_view search, std::string_view replacement,
                char *destination) {
    if (search.empty())
        return 0;
    char *out = destination;
    std::size_t done = 0;
    int count = 0;
    for (;;) {
        // Once done reaches the source's end the remainder is empty, for which search_first
        // returns -1, and the loop stops.
        const int next = search_first(source.substr(done), search);
        if (next < 0)
            break;
        const std::size_t hit = done + static_cast<std::size_t>(next);
        out = detail::put(out, source.substr(done, hit - done));
        out = detail::put(out, replacement);
        ++count;
        // Skipping the whole hit keeps matches from overlapping: "aa" to "b" in "aaa" gives "ba"
        // with a count of 1.
        done = hit + search.size();
    }
    // No occurrence: the destination is left as it was.
    if (count > 0)
        detail::finish(destination, detail::put(out, source.substr(done)));
    return count;
}

// An empty source writes just the NUL and returns -1. The two buffers must be separate, since
// reverse_copy would overwrite bytes it has yet to read.
int reverse_text(std::string_view source, char *destination) {
    std::reverse_copy(source.begin(), source.end(), destination);
    destination[source.size()] = '\0';
    return static_cast<int>(source.size()) - 1;
}

int insert_every(std::string_view source, char *destination, char character, int start, int group) {
    // The size is made signed before subtracting, as an empty text would otherwise wrap to a huge
    // last index.
    if (std::int64_t{start} > static_cast<std::int64_t>(source.size()) - 1)
        return -2;
    char *out = destination;
    std::int64_t counter = 0;
    bool grouping = false;
    for (std::size_t j = 0; j < source.size(); ++j) {
        if (static_cast<std::int64_t>(j) > start)
            grouping = true;
        *out++ = source[j];
        if (grouping)
            ++counter;
        // The character also follows a group that ends the text: "1234567" with start 0, group 3
        // and a space gives "1234 567 ", so the destination needs room for it.
        if (counter == group) {
            *out++ = character;
            counter = 0;
        }
    }
    return detail::finish(destination, out);
}

int repeat_char(std::string_view source, char *destination, char character, int times) {
    char *out = destination;
    for (char c : source) {
        if (c != character) {
            *out++ = c;
        } else if (times > 0) {
            // The times > 0 test above matters because memset would take a negative count as a
            // huge size.
            out = static_cast<char *>(std::memset(out, c, times)) + times;
        }
    }
    return detail::finish(destination, out);
}

// With terminate set the buffer needs n + 1 bytes, and an n of 0 or less still writes the NUL at
// buffer[0].
void fill(char *buffer, int n, char character, bool terminate) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::memset(buffer, character, count);
    if (terminate)
        buffer[count] = '\0';
}

void fill_text(char *buffer, int most, char character) {
    // strnlen looks at no more than most bytes, so a NUL is required only when most is negative.
    const std::size_t length =
        most < 0 ? std::strlen(buffer) : ::strnlen(buffer, static_cast<std::size_t>(most));
    std::memset(buffer, character, length);
}

}  // namespace dbferry::str_ex

namespace sx = dbferry::str_ex;

extern "C" {

int InsSubStr(const char *source, const char *insert, char *destination, int cut, int resume,
              int limit) {
    return sx::insert_substring(source, insert, destination, cut, resume, limit);
}

int ReplSubStr(const char *source, const char *replacement, char *destination, int position,
               int limit) {
    return sx::overwrite_substring(source, replacement, destination, position, limit);
}

int Repl(const char *source, const char *search, const char *replacement, char *destination) {
    return sx::replace_all(source, search, replacement, destination);
}

int InversStr(const char *source, char *destination) {
    return sx::reverse_text(source, destination);
}

int InsertChs(const char *source, char *destination, char character, int start, int group) {
    return sx::insert_every(source, destination, character, start, group);
}

int CpStrMul(const char *source, char *destination, char character, int times) {
    return sx::repeat_char(source, destination, character, times);
}

void MakeStrCh(char *buffer, int n, char character) {
    sx::fill(buffer, n, character, true);
}

void MakeStrChToZ(char *buffer, char character) {
    sx::fill_text(buffer, -1, character);
}

void MakeStrChWZ(char *buffer, int n, char character) {
    sx::fill(buffer, n, character, false);
}

void MakeStrChWZToZ(char *buffer, int n, char character) {
    // Without this test a negative n would reach fill_text as "up to the NUL" and overwrite the
    // whole text.
    if (n > 0)
        sx::fill_text(buffer, n, character);
}

}  // extern "C"
