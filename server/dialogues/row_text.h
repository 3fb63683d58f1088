// The text form of a result row on the wire: each field's value followed by 0x03, then the row
// end 0x06 0x05, with no CR LF. Values go as they are: a NULL is sent like an empty value, and a
// value holding a NUL byte is sent only up to that byte. No limit applies to a row's length.
//   AppendField(row, "1"); AppendField(row, {}); EndRow(row);
//   row == "1\x03\x03\x06\x05"
#ifndef DBFERRY_SERVER_ROW_TEXT_H
#define DBFERRY_SERVER_ROW_TEXT_H

#include <string>
#include <string_view>

namespace dbferry::gateway {

// Appends value (empty for NULL) and the field separator.
void AppendField(std::string &row, std::string_view value);

// Appends the row end.
void EndRow(std::string &row);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_ROW_TEXT_H
