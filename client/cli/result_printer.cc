// How the client prints what the gateway answered. The table is drawn with ASCII borders; it has
// a heading when the gateway names the columns (batched results), and none otherwise.
#include "result_printer.h"

#include <algorithm>
#include <cinttypes>

#include "cell_text.h"

namespace dbferry::cli {

namespace {

// Turns query results and statement outcomes into text on a stdio stream the caller supplies.
// make_printer picks one of three layouts, and each printer carries the state of a single result:
// columns() comes first when names are known, then row() once per row, then finish() or abandon().
// The table layout holds rows back until it can settle its column widths, while the other two
// write each row at once. Statements that return no rows go through print_statement_done instead.
// Text leaves through write(), which drops the result of fwrite, so a failed write does not stop
// the printing.
void write(std::FILE *out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// Only exactly 1 takes the singular, so 0 gives "0 rows".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string rows_in_set(std::size_t rows, double seconds) {
    return plural(rows, "row", "rows") + " in set " + timing(seconds) + "\n\n";
}

// Works in two phases. While open_ is false, rows collect in held_ and widen widths_; once
// open_table() has run, the widths are fixed and later rows are printed directly, wrapped where
// they do not fit. With bounds_.rows at 2, the second row triggers the opening and the third is
// printed as it arrives.
class TablePrinter final : public ResultPrinter {
  public:
    TablePrinter(std::FILE *out, TableBounds bounds, bool summary)
        : out_(out), bounds_(bounds), summary_(summary) {}

    void columns(const std::vector<client::Column> &columns) override {
        for (const client::Column &column : columns) {
            heading_.push_back(table_cell(column.name));
            widths_.push_back(std::max<std::size_t>(display_width(heading_.back()), 1));
        }
    }

    void row(const client::Row &row) override {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            cells.push_back(row.is_null(i) ? std::string("NULL") : table_cell(row[i]));
        // The border is already on the screen, so this row must not change widths_.
        if (open_) {
            print_row(cells);
            return;
        }
        held_bytes_ += sizeof cells;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // A row may have more cells than there are headings, or come without any headings at
            // all; the missing columns are added here and start at width 0.
            if (widths_.size() <= i)
                widths_.push_back(0);
            widths_[i] = std::max(widths_[i], display_width(cells[i]));
            held_bytes_ += sizeof cells[i] + cells[i].size();
        }
        held_.push_back(std::move(cells));
        // Tested after the row is stored, so the row that reaches a bound is printed by
        // open_table() with the others. A row bound of 0 therefore acts like 1.
        if (held_.size() >= bounds_.rows || held_bytes_ >= bounds_.bytes) {
            // From here on rows are printed as they come; a column needs room for a character
            // to wrap a later value into.
            for (std::size_t &w : widths_)
                w = std::max<std::size_t>(w, 1);
            open_table();
        }
    }

    void finish(std::size_t rows, double seconds) override {
        // A result that stayed under the bounds is printed here for the first time. With headings
        // but no rows it still gets its frame; with neither, no table is drawn.
        if (!open_ && (!held_.empty() || !heading_.empty()))
            open_table();
        close_table();
        if (summary_)
            write(out_, rows_in_set(rows, seconds));
        std::fflush(out_);
    }

    // Rows still held are dropped unprinted. A table already begun gets its bottom border, but no
    // summary follows.
    void abandon() override {
        held_.clear();
        close_table();
        std::fflush(out_);
    }

  private:
    // Prints the top border and the rows held so far, and lets them go.
    void open_table() {
        border_.assign(1, '+');
        // The extra 2 covers the space on either side of a value: widths 3 and 1 give
        // "+-----+---+".
        for (std::size_t w : widths_)
            border_ += std::string(w + 2, '-') + "+";
        border_ += '\n';
        write(out_, border_);
        open_ = true;
        if (!heading_.empty()) {
            print_row(heading_);
            write(out_, border_);
        }
        for (const auto &cells : held_)
            print_row(cells);
        held_.clear();
        held_.shrink_to_fit();
        held_bytes_ = 0;
    }

    void close_table() {
        if (open_)
            write(out_, border_);
        open_ = false;
    }

    // One row on one line, or on several when a value is wider than its column.
    void print_row(const std::vector<std::string> &cells) {
        // These views point into `cells`, which must stay unchanged until the row is printed. The
        // resize gives short rows empty cells, so every known column is still drawn.
        rest_.assign(cells.begin(), cells.end());
        rest_.resize(std::max(cells.size(), widths_.size()));
        for (bool first = true;; first = false) {
            line_.assign(1, '|');
            bool more = false;
            for (std::size_t i = 0; i < widths_.size(); ++i) {
                // The piece has to come off the front of rest_[i], as the loop ends only when
                // nothing is left in the known columns. That is why widths are raised to at least
                // 1 before rows are wrapped.
                const std::string_view piece = take_columns(rest_[i], widths_[i]);
                const std::size_t shown = display_width(piece);
                line_ += ' ';
                line_ += piece;
                // Pads to the column width plus one space: width 5 with a piece 2 wide gets 5 - 2
                // + 1 = 4 spaces. The comparison keeps the unsigned subtraction from wrapping
                // round.
                line_.append(widths_[i] > shown ? widths_[i] - shown + 1 : 1, ' ');
                line_ += '|';
                more = more || !rest_[i].empty();
            }
            // Cells beyond the columns known when the table opened have no width, so they are
            // appended whole to the first line and do not count towards `more`.
            for (std::size_t i = widths_.size(); first && i < rest_.size(); ++i) {
                line_ += ' ';
                line_ += rest_[i];
                line_ += " |";
            }
            line_ += '\n';
            write(out_, line_);
            if (!more)
                return;
        }
    }

    std::FILE *out_;
    TableBounds bounds_;
    bool summary_;
    std::vector<std::size_t> widths_;
    std::vector<std::string> heading_;            // the column names, when the gateway sent them
    std::vector<std::vector<std::string>> held_;  // rows not printed yet
    std::size_t held_bytes_ = 0;                  // memory taken by held_, roughly
    bool open_ = false;                           // the top border is printed
    std::string border_;
    std::string line_;
    std::vector<std::string_view> rest_;  // what is left to print of each cell of a row
};

// Writes one line per row with no summary, so that the output holds nothing but data and an
// optional heading line.
class DelimitedPrinter final : public ResultPrinter {
  public:
    DelimitedPrinter(std::FILE *out, bool csv) : out_(out), csv_(csv) {}

    void columns(const std::vector<client::Column> &columns) override {
        if (columns.empty())
            return;
        client::Row names;
        for (const client::Column &column : columns)
            names.push_back(column.name);
        row(names);
        // Set only after the heading is written, so an empty column name is not quoted as an empty
        // value would be.
        nulls_ = true;
    }

    void row(const client::Row &row) override {
        line_.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                line_ += csv_ ? ',' : '\t';
            // In batch form a NULL is \N, while a literal backslash in data is doubled, so the two
            // stay distinct. In CSV a NULL is an empty field: the values a, NULL and an empty
            // string give a,,"" once nulls_ is set.
            if (row.is_null(i)) {
                line_ += csv_ ? "" : "\\N";
            } else if (csv_ && nulls_ && row[i].empty()) {
                line_ += "\"\"";
            } else if (csv_) {
                append_csv_field(line_, row[i]);
            } else {
                append_batch_field(line_, row[i]);
            }
        }
        line_ += '\n';
        write(out_, line_);
    }

    void finish(std::size_t, double) override { std::fflush(out_); }
    void abandon() override { std::fflush(out_); }

  private:
    std::FILE *out_;
    bool csv_;
    bool nulls_ = false;  // the result tells NULL from empty: an empty CSV value is quoted
    std::string line_;
};

// Each row as a numbered block of "name: value" lines, the names right-aligned so that the
// colons line up. Without column names (the stock dialogue) a field is named by its position.
class VerticalPrinter final : public ResultPrinter {
  public:
    VerticalPrinter(std::FILE *out, bool summary) : out_(out), summary_(summary) {}

    void columns(const std::vector<client::Column> &columns) override {
        for (const client::Column &column : columns) {
            names_.push_back(table_cell(column.name));
            width_ = std::max(width_, display_width(names_.back()));
        }
    }

    void row(const client::Row &row) override {
        ++rows_;
        text_ = "*************************** " + std::to_string(rows_) +
                ". row ***************************\n";
        // Widened for this row alone when cells lack names. With no names and 12 cells the width
        // is 2, so "1" to "9" are indented by one space.
        std::size_t width = width_;
        for (std::size_t i = names_.size(); i < row.size(); ++i)
            width = std::max(width, std::to_string(i + 1).size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
            text_.append(width - std::min(width, display_width(name)), ' ');
            text_ += name;
            text_ += ": ";
            text_ += row.is_null(i) ? std::string("NULL") : table_cell(row[i]);
            text_ += '\n';
        }
        write(out_, text_);
    }

    void finish(std::size_t rows, double seconds) override {
        if (summary_)
            write(out_, rows_in_set(rows, seconds));
        std::fflush(out_);
    }
    void abandon() override { std::fflush(out_); }

  private:
    std::FILE *out_;
    bool summary_;
    std::vector<std::string> names_;
    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    std::string text_;
};

}  // namespace

// The printer keeps `out` without owning it, so the stream must outlive it. Format::automatic is
// not resolved here and ends up tab-separated; `bounds` matters only to the table, and `summary`
// has no effect on delimited output.
std::unique_ptr<ResultPrinter> make_printer(Format format, std::FILE *out, TableBounds bounds,
                                            bool summary) {
    if (format == Format::table)
        return std::make_unique<TablePrinter>(out, bounds, summary);
    if (format == Format::vertical)
        return std::make_unique<VerticalPrinter>(out, summary);
    return std::make_unique<DelimitedPrinter>(out, format == Format::csv);
}

void print_statement_done(Format format, std::FILE *out, const client::ExecuteResult &result,
                          double seconds) {
    if (format != Format::table && format != Format::vertical)
        return;
    std::string text = "Query OK";
    // The count is left out when it is absent or negative; testing the sign first keeps a negative
    // value from becoming a huge std::size_t.
    if (result.affected_rows && *result.affected_rows >= 0) {
        text += ", " + plural(static_cast<std::size_t>(*result.affected_rows), "row affected",
                              "rows affected");
    }
    text += ' ';
    text += timing(seconds);
    text += "\n\n";
    write(out, text);
    std::fflush(out);
}

// Escapes the characters that would break the one-line, tab-separated layout, and doubles the
// backslash so that the escapes can be undone.
void append_batch_field(std::string &line, std::string_view field) {
    for (char c : field) {
        switch (c) {
            case '\0':
                line += "\\0";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                line += c;
        }
    }
}

// Quotes a field only if it contains a comma, quote, CR or LF, doubling inner quotes: say "hi"
// becomes "say ""hi""".
void append_csv_field(std::string &line, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// A negative duration is shown as 0.00; 1.234 gives "(1.23 sec)".
std::string timing(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "(%.2f sec)", seconds < 0 ? 0.0 : seconds);
    return text;
}

}  // namespace dbferry::cli
