// Running the user's statements on a logged-in connection and printing their outcomes.
#ifndef DBFERRY_CLI_SESSION_H
#define DBFERRY_CLI_SESSION_H

#include <dbferry/client.hpp>

#include <cstdio>
#include <string>
#include <string_view>

#include "options.h"
#include "statement_splitter.h"

namespace dbferry::cli {

class Session {
  public:
    // `format` must not be automatic. Results go to `out`, error lines to `err`.
    Session(client::Connection &connection, Format format, std::FILE *out, std::FILE *err)
        : connection_(connection), format_(format), out_(out), err_(err) {}

    // With `on`, Ctrl-C while a query's rows arrive stops that query (the gateway is told, and
    // the connection stays usable) instead of ending the client. For interactive use.
    void stop_queries_on_interrupt(bool on) noexcept { interruptible_ = on; }

    // Runs one statement: a query when its first word is SELECT or SHOW (as the gateway decides),
    // otherwise a statement. Prints the rows or the outcome, or one error line (naming the input
    // line when `show_line` is set). False when it failed.
    bool run(const Statement &statement, bool show_line);

    // False once the connection can take no more requests.
    bool usable() const noexcept { return connection_.is_open(); }

  private:
    void report(const std::string &message, const Statement &statement, bool show_line);
    void report(const client::Error &error, const Statement &statement, bool show_line);
    void report_line(std::string text);

    client::Connection &connection_;
    Format format_;
    std::FILE *out_;
    std::FILE *err_;
    bool interruptible_ = false;
};

// The one line printed for a failure, e.g. "ERROR at line 3: the database refused the query
// (ERROR SELECT)".
std::string error_line(std::string_view message, std::size_t line);
// With the database's details of the failure, its number, SQLSTATE and message, the message made
// safe for a terminal: "ERROR 1146 (42S02) at line 3: Table 'shop.x' doesn't exist".
std::string error_line(const client::Error &error, std::size_t line);

}  // namespace dbferry::cli

#endif
