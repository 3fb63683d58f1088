// How the client prints what the gateway answered: rows as an aligned table, tab-separated or
// comma-separated, statement outcomes and timings.
#ifndef DBFERRY_CLI_RESULT_PRINTER_H
#define DBFERRY_CLI_RESULT_PRINTER_H

#include <dbferry/client.hpp>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace dbferry::cli {

// Prints the rows of one query. Batch and CSV print each row as it arrives. The table holds its
// first rows to size its columns (see TableBounds), then prints them and every later row as it
// arrives, so memory stays bounded for any result.
class ResultPrinter {
  public:
    virtual ~ResultPrinter() = default;
    // Before the first row, when the gateway names the columns (a batched connection): the
    // table and the delimited forms print them as a heading.
    virtual void columns(const std::vector<client::Column> &columns) = 0;
    // A NULL field (told apart only in a batched connection) shows as NULL in the table, \N in
    // the tab-separated form and as an empty unquoted field in CSV, where an empty value is "".
    virtual void row(const client::Row &row) = 0;
    // After the last row: `rows` rows took `seconds`.
    virtual void finish(std::size_t rows, double seconds) = 0;
    // The query stopped before its end (Ctrl-C): closes what was printed already (the table's
    // bottom border) and prints nothing of the rows still held.
    virtual void abandon() = 0;
};

// How much of a result the table holds to size its columns: at most `rows` rows, and it stops
// holding once the cells held take `bytes` bytes (so at most `bytes` plus one row). A result
// that fits is printed at its end with exact widths, as if nothing were bounded. Past either
// bound the held rows are printed with their widths (at least 1) and later rows follow as they
// arrive: a later value wider than its column wraps onto further lines of the same row, inside
// its column, cut between characters, so the borders stay straight and nothing is lost; a field
// beyond the sized columns (only from a peer whose rows differ in length) is added at the row's
// end.
struct TableBounds {
    std::size_t rows = 1000;
    std::size_t bytes = std::size_t{8} << 20;
};

// `format` must not be automatic; `bounds` applies to the table. Without `summary` the table
// and the vertical form leave out the "N rows in set (S sec)" line.
// The vertical form prints each row as mysql does:
//   *************************** 1. row ***************************
//     id: 1
//   name: NULL
std::unique_ptr<ResultPrinter> make_printer(Format format, std::FILE *out, TableBounds bounds = {},
                                            bool summary = true);

// What a statement that ran prints: "Query OK, 3 rows affected (0.01 sec)" in table and
// vertical format, nothing in batch and CSV.
void print_statement_done(Format format, std::FILE *out, const client::ExecuteResult &result,
                          double seconds);

// One field for the tab-separated form: NUL, tab, line end and backslash as \0 \t \n \\.
//   batch_field("a\tb") == "a\\tb"
void append_batch_field(std::string &line, std::string_view field);
// One field for CSV: quoted (with doubled quotes) when it holds a comma, a quote, CR or LF.
//   append_csv_field(line, "say \"hi\"") appends "\"say \"\"hi\"\"\""
void append_csv_field(std::string &line, std::string_view field);
// "(0.01 sec)"
std::string timing(double seconds);

}  // namespace dbferry::cli

#endif
