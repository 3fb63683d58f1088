// Cuts the client's input into statements at ';' and shapes each one for the gateway's
// single-line requests.
#ifndef DBFERRY_CLI_STATEMENT_SPLITTER_H
#define DBFERRY_CLI_STATEMENT_SPLITTER_H

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace dbferry::cli {

// A statement ready to send, the input line it started on (1-based), and whether it was ended
// by \G (its rows shown vertically).
struct Statement {
    std::string text;
    std::size_t line = 0;
    bool vertical = false;
};

// Takes input line by line and hands out complete statements.
//
// A statement ends at a ';' outside quotes ('...', "..." and `...`, with backslash escapes and
// doubled quotes) and outside comments (-- and # to the end of the line, /* ... */). Because the
// gateway cuts words at blanks only and sends the text on unchanged, every run of blanks, tabs and
// line ends outside quotes becomes one blank, comments are left out, and the statement is trimmed;
// a line end inside a quoted text stays a line end (LF).
//   feed("SELECT *"); feed("  FROM t; -- all") -> next() == "SELECT * FROM t"
// Outside quotes and comments, \g ends a statement as ';' does, \G ends one whose rows are to
// be shown vertically, and \c drops what was typed of the statement so far.
class StatementSplitter {
  public:
    // Adds one input line, without its line end (a trailing CR is dropped too).
    void feed(std::string_view line);
    // The next complete statement, if any. Empty statements (";;") are skipped.
    std::optional<Statement> next();
    // At the end of input: queues what is left without a closing ';', if it is not empty, for
    // next() to hand out.
    void finish();
    // True when a statement has begun but is not complete (for the continuation prompt).
    bool pending() const noexcept;

  private:
    void end_statement(bool vertical);

    std::deque<Statement> ready_;
    std::string current_;
    std::size_t current_line_ = 0;  // where current_ began
    std::size_t line_number_ = 0;
    char quote_ = 0;  // the open quote character, 0 outside quotes
    bool block_comment_ = false;
    bool blank_pending_ = false;  // a separator was seen since the last kept character
};

}  // namespace dbferry::cli

#endif
