// Fragment search in memory: the window cut (Substr), first and last occurrence of a fragment,
// the bounded and from-an-index forms, and counting one byte.
#ifndef DBFERRY_STR_EX_FRAGMENT_SEARCH_H
#define DBFERRY_STR_EX_FRAGMENT_SEARCH_H

#include <string_view>

namespace dbferry::str_ex {

// Writes count bytes of source from index on (NUL past the source's end) and a NUL after them;
// -1 for a negative index. A negative count writes only the NUL.
int substr(char *destination, std::string_view source, int count, int index);

// Index of the first occurrence of fragment in text, -1 when none. An empty fragment is found
// at 0 in a non-empty text and nowhere in the empty text.
int search_first(std::string_view text, std::string_view fragment);

// As search_first for occurrences that start at or after from; -2 when from >= the text's
// length, else -3 when from < 0. An empty fragment is found at from.
int search_first_from(std::string_view text, std::string_view fragment, int from);

// Index of the last occurrence, -1 when none; an empty fragment gives the last index.
// May throw std::bad_alloc (the skip tables of its linear fallback).
int search_last(std::string_view text, std::string_view fragment);

// Index of the last occurrence lying wholly in the first bound bytes (bound = limit when
// limit > 0, else the text's length); an empty fragment gives bound itself.
// May throw std::bad_alloc.
int search_last_within(std::string_view text, std::string_view fragment, int limit);

// Number of occurrences of the byte in the NUL-terminated text; a NUL is never counted.
int count_chars(const char *text, char character);

}  // namespace dbferry::str_ex

#endif
