// Record files: reading one record by offset or by number, counting records, and copying the
// records that pass a test (a selected word equal to a key, or a fragment found in them) to a
// result file. Every function opens the searched file once and walks it in one pass.
#ifndef DBFERRY_STR_EX_RECORD_FILES_H
#define DBFERRY_STR_EX_RECORD_FILES_H

#include <string_view>

namespace dbferry::str_ex {

// Result of every record function for an empty delimiter, refused before any file is opened.
inline constexpr int kEmptyDelimiter = -2;

// The record at offset into record (limit + delimiter length bytes): the next record's
// offset, -1 for the file's last record, -2 over-long, -4, -5 as FindStr.
// May throw std::bad_alloc.
int read_record(const char *path, std::string_view delimiter, char *record, int limit, int offset);

// Record number `number` (1-based): 0 delimited, 1 the last record, -1 no such record, -6 for
// number <= 0, else the codes of read_record. May throw std::bad_alloc.
int read_record_n(const char *path, std::string_view delimiter, char *record, int limit,
                  int number);

// Number of records; a last record that is empty or starts with a NUL is not counted.
// May throw std::bad_alloc.
int count_records(const char *path, std::string_view delimiter, int limit);

// Appends to result_path every record whose word number `selector` (cut at separator) equals
// key, each followed by the delimiter. 0 after the whole file, else the first failure code.
// May throw std::bad_alloc.
int select_records(const char *path, const char *result_path, std::string_view delimiter,
                   const char *key, int limit, char separator, int selector);

// Appends to result_path every record holding fragment, each followed by the delimiter. With
// ignore_case both are upper-cased first (the fragment in place, the records as written).
// May throw std::bad_alloc.
int select_records_with(const char *path, const char *result_path, std::string_view delimiter,
                        char *fragment, int limit, bool ignore_case);

}  // namespace dbferry::str_ex

#endif
