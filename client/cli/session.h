// Running the user's statements on a logged-in connection and printing their outcomes.
#ifndef DBFERRY_CLI_SESSION_H
#define DBFERRY_CLI_SESSION_H

#include <dbferry/client.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "cell_text.h"
#include "options.h"
#include "statement_splitter.h"

namespace dbferry::cli {

// How the rows of a session are shown.
struct PrintSettings {
    Format format = Format::table;  // never automatic
    bool column_names = true;       // headings where the gateway names the columns
    bool summary = true;            // "N rows in set" and "Query OK" lines
};

// Where a statement came from, for its error line: "at line N" when `show_line`, and
// "in file: 'F'" too when it came from a file run with source.
struct Origin {
    bool show_line = false;
    std::string file;
};

class Session {
  public:
    // Results go to `out`, error lines to `err`.
    Session(client::Connection &connection, PrintSettings print, std::FILE *out, std::FILE *err)
        : connection_(connection), print_(print), out_(out), err_(err) {}

    // With `on`, Ctrl-C while a query's rows arrive stops that query (the gateway is told, and
    // the connection stays usable) instead of ending the client. For interactive use, on a
    // connection whose Options::stop_requested asks InterruptCatcher::interrupted().
    void stop_queries_on_interrupt(bool on) noexcept { interruptible_ = on; }

    // Runs one statement: a query when its first word is SELECT or SHOW (as the gateway decides),
    // otherwise a statement. Prints the rows (vertically when the statement was ended by \G) or
    // the outcome, or one error line. False when it failed.
    bool run(const Statement &statement, const Origin &origin);

    // False once the connection can take no more requests.
    bool usable() const noexcept { return connection_.is_open(); }

  private:
    void report(const client::Error &error, const Statement &statement, const Origin &origin);
    void report(const std::string &message, const Statement &statement, const Origin &origin);

    client::Connection &connection_;
    PrintSettings print_;
    std::FILE *out_;
    std::FILE *err_;
    bool interruptible_ = false;
};

// The one line printed for a failure without the database's details, e.g. "ERROR at line 3:
// the database refused the query (ERROR SELECT)"; `where` is what follows "ERROR " before the
// colon (" at line 3", " at line 3 in file: 'a.sql'", or empty).
std::string error_line(std::string_view message, std::string_view where = {});

// The line printed for a failure the database explained, as mysql prints it:
//   error_line(1146, "42S02", "Table 'shop.x' doesn't exist", " at line 3")
//     == "ERROR 1146 (42S02) at line 3: Table 'shop.x' doesn't exist"
std::string error_line(int code, std::string_view sqlstate, std::string_view message,
                       std::string_view where = {});

// " at line N" (and " in file: 'F'") for a statement, or empty when the origin shows no line.
std::string where_text(const Statement &statement, const Origin &origin);

// The error line of a client::Error: with the database's code and SQLSTATE when the library
// gives them (a gateway with reply details), otherwise its message alone.
template <typename E>
std::string failure_line(const E &error, std::string_view where) {
    if constexpr (requires {
                      error.db_code;
                      error.sqlstate;
                  }) {
        std::string_view sqlstate;
        if constexpr (requires { std::string_view(error.sqlstate); }) {
            sqlstate = error.sqlstate;
        } else if constexpr (requires { error.sqlstate.has_value(); }) {
            if (error.sqlstate.has_value())
                sqlstate = *error.sqlstate;
        }
        // The database's message may hold any bytes (a table name the client wrote): it is
        // shown escaped as a table cell is.
        if (!sqlstate.empty())
            return error_line(static_cast<int>(error.db_code), sqlstate, table_cell(error.message),
                              where);
    }
    return error_line(error.message, where);
}

}  // namespace dbferry::cli

#endif
