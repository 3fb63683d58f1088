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

// Prints the rows of one query. Batch and CSV print each row as it arrives (large results stream
// through); the table keeps the rows until the end to size its columns.
class ResultPrinter {
  public:
    virtual ~ResultPrinter() = default;
    virtual void row(const client::Row &row) = 0;
    // After the last row: `rows` rows took `seconds`.
    virtual void finish(std::size_t rows, double seconds) = 0;
};

// `format` must not be automatic.
std::unique_ptr<ResultPrinter> make_printer(Format format, std::FILE *out);

// What a statement that ran prints: "Query OK, 3 rows affected (0.01 sec)" in table format,
// nothing in batch and CSV.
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
