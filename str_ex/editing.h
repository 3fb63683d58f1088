// Editing: changed copies of a text (insert, overwrite, replace every occurrence, reverse,
// group with a character, repeat a character) and filling a buffer with one character.
#ifndef DBFERRY_STR_EX_EDITING_H
#define DBFERRY_STR_EX_EDITING_H

#include <string_view>

namespace dbferry::str_ex {

// destination = source[0, cut) + insert + source[resume, ...), the source ending at its end or
// at limit; when limit falls before cut, only source[0, limit). Returns the length written,
// -1 for a negative cut or resume index.
int insert_substring(std::string_view source, std::string_view insert, char *destination, int cut,
                     int resume, int limit);

// insert_substring with resume = position + the replacement's length.
int overwrite_substring(std::string_view source, std::string_view replacement, char *destination,
                        int position, int limit);

// Replaces every occurrence of search, left to right without overlap; returns the count and
// writes destination only when it is not 0. An empty search text gives 0.
int replace_all(std::string_view source, std::string_view search, std::string_view replacement,
                char *destination);

// Reverses source into destination; returns the length minus one.
int reverse_text(std::string_view source, char *destination);

// Copies source and puts character after every group characters past index start; -2 when
// start is past the last index.
int insert_every(std::string_view source, char *destination, char character, int start, int group);

// Copies source writing each occurrence of character times times (none when times <= 0).
int repeat_char(std::string_view source, char *destination, char character, int times);

// Writes n copies of character (none when n <= 0), then a NUL when terminate is set.
void fill(char *buffer, int n, char character, bool terminate);

// Overwrites the text in buffer with character up to its NUL, or at most `most` bytes of it
// when most >= 0; the NUL stays.
void fill_text(char *buffer, int most, char character);

}  // namespace dbferry::str_ex

#endif
