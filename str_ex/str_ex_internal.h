// The C++ side of str_ex: the operations behind the C functions of <dbferry/str_ex.h>, written
// over std::string_view and std::span. The C shims convert their arguments and call these.
//
// Texts here follow the C conventions: a std::string_view holds the bytes of a text without its
// NUL and never contains a NUL itself; an in-place text is a std::span<char> over the bytes
// before the NUL, and the byte just past the span is the NUL. Destinations are raw char pointers
// because the caller sizes them, as each C contract states.
#ifndef DBFERRY_STR_EX_INTERNAL_H
#define DBFERRY_STR_EX_INTERNAL_H

#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <span>
#include <string_view>

namespace dbferry::str_ex {

// Lengths are size_t inside; the C interface reports them as int.
inline int to_int(std::size_t n) noexcept {
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// A C text as a view (one strlen).
inline std::string_view view(const char *text) noexcept {
    return {text, std::strlen(text)};
}

// A C text as an in-place span (one strlen); the NUL sits just past the span.
inline std::span<char> text_span(char *text) noexcept {
    return {text, std::strlen(text)};
}

// Runs an operation that needs scratch memory and returns its result, or -6 when that memory
// cannot be obtained; the C functions that allocate call through this so no exception leaves.
template <typename Operation>
int or_no_memory(Operation &&operation) {
    try {
        return operation();
    } catch (const std::bad_alloc &) {
        return -6;
    }
}

// ---- Comparison (compare.cc) ----------------------------------------------------------------

// Orders two texts by signed bytes, each text ending in a virtual NUL that takes part as 0:
// 0 equal, 1 when first is the smaller, -1 when it is the larger.
int compare(std::string_view first, std::string_view second) noexcept;

// The same order of two C texts, walked only up to their first difference (for texts already
// known to differ, though equal ones give 0).
int compare_unequal(const char *first, const char *second) noexcept;

// The same order over two blocks of the same size, NULs included as ordinary bytes.
int compare_block(const char *first, const char *second, std::size_t count) noexcept;

// -1 when the lengths differ, -2 when more than tolerance positions differ, else 0.
int compare_tolerant(std::string_view first, std::string_view second, int tolerance) noexcept;

// Orders texts of the form part1.part2 by part2, then part1 (see COMPstrF); -3 for an empty text.
int compare_two_part(std::string_view first, std::string_view second) noexcept;

// ---- Case and character classes (case.cc) ---------------------------------------------------

// Upper-cases one byte by the code page 866 letters; other bytes come back unchanged.
char to_upper(char byte) noexcept;

// Writes the upper-cased text and its NUL at destination (text.size() + 1 bytes).
void to_upper(std::string_view text, char *destination) noexcept;
void to_upper_in_place(std::span<char> text) noexcept;

// Replaces every byte c with low < c < high, compared as signed bytes.
void replace_between(std::span<char> text, int low, int high, char replacement) noexcept;

// ---- Trimming and removal (trim.cc) ---------------------------------------------------------

// Removes the run of character at the front (moving the rest down) or at the end (writing the
// NUL at the run's first byte); returns the number of bytes removed. A NUL character removes
// nothing.
std::size_t trim_front(std::span<char> text, char character) noexcept;
std::size_t trim_back(std::span<char> text, char character) noexcept;

// Copies text to destination leaving out every character, writes the NUL, returns the new
// length. destination may be text.data() itself.
std::size_t remove_all(std::string_view text, char *destination, char character) noexcept;

// ---- Copying and appending (copy.cc) --------------------------------------------------------

// Copies text and a NUL to destination; returns text.size(). Overlapping buffers are safe.
std::size_t copy(std::string_view text, char *destination) noexcept;

// Copies the bytes of a block (NULs included) without adding a NUL; returns bytes.size().
std::size_t copy_bytes(std::string_view bytes, char *destination) noexcept;

// Appends text and a NUL to the text in destination; returns the new length.
std::size_t append(std::string_view text, char *destination) noexcept;

// CpStrNLast: the bytes from start to the end (all for start <= 0) and a NUL; returns the count.
std::size_t copy_tail(std::string_view text, char *destination, int start) noexcept;

// CpSubStr: bytes from..to-1 bounded by the text, and a NUL; -1 for bad bounds, else the index
// at which copying stopped (min(to, length)).
int copy_range(std::string_view text, char *destination, int from, int to) noexcept;

// CpStrFull: at most count bytes of text, fill up to count, NUL at count (at 0 when count < 0);
// returns the number of fill bytes.
int copy_filled(std::string_view text, char *destination, int count, char fill) noexcept;

// ---- Character search (char_search.cc) ------------------------------------------------------

// Index of the first / last occurrence of character in text[from, end), or npos. A NUL character
// is never found.
std::size_t find_first(std::string_view text, char character, std::size_t from) noexcept;
std::size_t find_last(std::string_view text, char character, std::size_t from) noexcept;

// The range test shared by the DispChar family: -2 when from > length - 1, else -3 when
// from < 0, else 0.
int check_from(std::string_view text, int from) noexcept;

// ---- Words (words.cc) -----------------------------------------------------------------------

// The word models work on the C text itself: they stop at the end of the word they cut and
// never measure the whole text, which is often a long request.

enum class WordModel { blank, keep, field };

// The positional form: -1 when position lies outside the text (word untouched); else copies one
// word and its NUL to word and returns the next position, which for the blank model is 0 when
// only separators remained.
int word_at(WordModel model, const char *text, char *word, char separator, int position) noexcept;

// The numbered form: -2 for number <= 0 (word untouched); 0 with word number `number` in word;
// -1 with word set empty when the text has fewer words.
int word_numbered(WordModel model, const char *text, char *word, char separator,
                  int number) noexcept;

// ---- Integer text (integer_text.cc) ---------------------------------------------------------

int power(int base, int exponent) noexcept;

// Writes value (0..99999) in decimal and a NUL, at most 6 bytes; other values write "*****".
void integer_text(int value, char *destination) noexcept;

// ---- Clock readings and stamps (clock.cc) ---------------------------------------------------

// One reading of the local calendar and clock (fields 0 when the time cannot be converted).
std::tm local_now() noexcept;

// The stamps of one reading: DD<sep>MM<sep>YYYY (11 bytes with the NUL for a 4-digit year) and
// HH<sep>MM<sep>SS (9 bytes). A separator of NUL is left out.
void format_date(const std::tm &when, char separator, char *destination) noexcept;
void format_time(const std::tm &when, char separator, char *destination) noexcept;

// ---- File append and test (file_append.cc) --------------------------------------------------

enum class WriteMode { append, replace };

// Writes text, then tail, to the file at path in one write call: text.size() (as int), -4 when
// the file cannot be opened, -1 when the write fails or falls short.
int write_record(const char *path, WriteMode mode, std::string_view text,
                 std::string_view tail) noexcept;

// 0 when the file at path can be opened for reading, else -1.
int test_readable(const char *path) noexcept;

// ---- Timing (timing.cc) ---------------------------------------------------------------------

// Busy-waits until the processor time of the process has grown by ticks clock() units.
void busy_wait(int ticks) noexcept;

// sysconf(_SC_CLK_TCK), -1 when the system cannot tell.
int clock_ticks_per_second() noexcept;

}  // namespace dbferry::str_ex

#endif  // DBFERRY_STR_EX_INTERNAL_H
