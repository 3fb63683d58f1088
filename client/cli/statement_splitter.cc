// Cuts the client's input into statements: a small scanner that knows quotes, escapes and
// comments, so that a ';' or a '--' inside a text does not end anything.
#include "statement_splitter.h"

namespace dbferry::cli {

namespace {

// Turns input lines into statements, one character at a time. feed() carries its state from line
// to line, so a quote, block comment or statement may span several lines. Kept characters gather
// in current_, and end_statement() moves them to the ready_ queue, which next() empties in order.
// After the last line, finish() must be called to queue a statement that has no terminator.
bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

void StatementSplitter::feed(std::string_view line) {
    ++line_number_;
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // Only a quoted text keeps its line end. Elsewhere it counts as a blank, so "SELECT" and "1"
    // on two lines become "SELECT 1".
    if (quote_ != 0) {
        current_ += '\n';
    } else {
        blank_pending_ = true;
    }
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = line[i];
        // NUL stands for "no next character", so the two-character tests below fail at the end of
        // a line.
        const char next = i + 1 < n ? line[i + 1] : '\0';
        if (block_comment_) {
            if (c == '*' && next == '/') {
                block_comment_ = false;
                blank_pending_ = true;
                ++i;
            }
            continue;
        }
        if (quote_ != 0) {
            current_ += c;
            // Copies the escaped character along with its backslash, so \' does not close the
            // text. Inside backticks a backslash is an ordinary character.
            if (c == '\\' && quote_ != '`' && i + 1 < n) {
                current_ += next;
                ++i;
            } else if (c == quote_) {
                // In 'it''s' the second quote is followed by a third, so both are copied and the
                // text stays open.
                if (next == quote_) {
                    current_ += next;
                    ++i;
                } else {
                    quote_ = 0;
                }
            }
            continue;
        }
        if (is_space(c)) {
            blank_pending_ = true;
            continue;
        }
        // Two dashes need a blank or the line end after them to open a comment, so "5--1" is kept
        // whole.
        if (c == '#' || (c == '-' && next == '-' && (i + 2 >= n || is_space(line[i + 2]))))
            break;
        if (c == '/' && next == '*') {
            block_comment_ = true;
            ++i;
            continue;
        }
        if (c == ';') {
            end_statement(false);
            continue;
        }
        // The terminal's commands that end or drop a statement: \g (as ';'), \G (shown
        // vertically) and \c (the statement typed so far is dropped).
        if (c == '\\' && (next == 'g' || next == 'G' || next == 'c')) {
            if (next == 'c') {
                current_.clear();
                blank_pending_ = false;
            } else {
                end_statement(next == 'G');
            }
            ++i;
            continue;
        }
        // A blank is written just before the next kept character, never when it is seen. That
        // joins runs into one and leaves none at either end of the statement.
        if (current_.empty()) {
            current_line_ = line_number_;
        } else if (blank_pending_) {
            current_ += ' ';
        }
        blank_pending_ = false;
        current_ += c;
        if (c == '\'' || c == '"' || c == '`')
            quote_ = c;
    }
}

void StatementSplitter::end_statement(bool vertical) {
    if (!current_.empty())
        ready_.push_back({std::move(current_), current_line_, vertical});
    // A moved-from string has an unspecified value, so it is cleared before the next statement
    // starts.
    current_.clear();
    blank_pending_ = false;
}

std::optional<Statement> StatementSplitter::next() {
    if (ready_.empty())
        return std::nullopt;
    Statement s = std::move(ready_.front());
    ready_.pop_front();
    return s;
}

void StatementSplitter::finish() {
    // Drops an unclosed quote or comment state, so that pending() is false afterwards. The text
    // gathered so far is still queued.
    quote_ = 0;
    block_comment_ = false;
    end_statement(false);
}

bool StatementSplitter::pending() const noexcept {
    return !current_.empty() || quote_ != 0 || block_comment_;
}

}  // namespace dbferry::cli
