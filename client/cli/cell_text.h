// What a value shows in a table cell on a terminal: control bytes and bytes that are no UTF-8
// escaped, the cell's width in columns, and the cutting of a long cell into lines.
#ifndef DBFERRY_CLI_CELL_TEXT_H
#define DBFERRY_CLI_CELL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace dbferry::cli {

// A value as a table cell, safe to send to a terminal and one line long. The value is read as
// UTF-8, the terminal's encoding: printable ASCII and well-formed UTF-8 sequences pass as they
// are, so "é" and "€" stay themselves (their continuation bytes 0x80-0xBF are no controls). Shown
// as escapes instead:
//  - the C0 controls and DEL: \n, \t, \r, \0, else \xNN;
//  - a C1 control written as UTF-8 (U+0080-U+009F, the bytes 0xC2 0x80-0x9F), which a terminal
//    may obey like the raw byte: each byte as \xNN ("\xc2\x9b");
//  - every byte that is not part of a well-formed UTF-8 sequence (a lone 0x9B, a Latin-1 0xE9,
//    an overlong form, a surrogate, a sequence cut short): that byte as \xNN.
// So a cell holds only printable ASCII and well-formed UTF-8 of characters from U+00A0 up.
//   table_cell("a\tb\x1b[31m") == "a\\tb\\x1b[31m";  table_cell("\x9b" "2J") == "\\x9b2J"
//   table_cell("caf\xc3\xa9") == "caf\xc3\xa9";  table_cell("caf\xe9") == "caf\\xe9"
std::string table_cell(std::string_view value);

// The width of a cell on a terminal, counted as one column per character (UTF-8 lead or ASCII
// byte); wide and combining characters are not told apart.
//   display_width("h\xc3\xa9llo") == 5
std::size_t display_width(std::string_view cell) noexcept;

// Takes the first `columns` characters off the front of `cell` (all of it when it is narrower)
// and returns them; a character is never split. `columns` 0 takes one character, so that every
// call makes progress.
//   std::string_view rest = "abcdé"; take_columns(rest, 3) == "abc", rest == "dé"
std::string_view take_columns(std::string_view &cell, std::size_t columns) noexcept;

}  // namespace dbferry::cli

#endif
