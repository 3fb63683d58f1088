// How the client prints what the gateway answered. The table is drawn with ASCII borders; the
// gateway sends no column names, so it has no heading.
#include "result_printer.h"

#include <algorithm>
#include <cinttypes>

#include "cell_text.h"

namespace dbferry::cli {

namespace {

// Turns results into text through two printers that share one order of calls: row() for each row,
// then finish() or abandon(). DelimitedPrinter writes a row at once, while TablePrinter holds rows
// until finish() or a bound settles the column widths, then draws borders and wraps what is too
// wide. Rows are flushed explicitly only when the result ends.
void write(std::FILE *out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// Only exactly 1 takes the singular, so an empty result reads "0 rows".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// While open_ is false, rows are collected and widths_ grows; once it is true, widths_ and border_
// stay fixed and rows go straight out. Nothing resets widths_ afterwards, so one object serves one
// result.
class TablePrinter final : public ResultPrinter {
  public:
    TablePrinter(std::FILE *out, TableBounds bounds) : out_(out), bounds_(bounds) {}

    void row(const client::Row &row) override {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i)
            cells.push_back(table_cell(row[i]));
        if (open_) {
            print_row(cells);
            return;
        }
        // Counts the vector, its string objects and their text, so many empty cells reach the byte
        // bound too.
        held_bytes_ += sizeof cells;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Rows may differ in length; a longer one adds columns here, starting at width 0.
            if (widths_.size() <= i)
                widths_.push_back(0);
            widths_[i] = std::max(widths_[i], display_width(cells[i]));
            held_bytes_ += sizeof cells[i] + cells[i].size();
        }
        held_.push_back(std::move(cells));
        // Tested after the row is stored, so the row that reaches a bound still helps to set the
        // widths. With a bound of 3 rows, the third opens the table and the fourth is printed
        // directly.
        if (held_.size() >= bounds_.rows || held_bytes_ >= bounds_.bytes) {
            // From here on rows are printed as they come; a column needs room for a character
            // to wrap a later value into.
            for (std::size_t &w : widths_)
                w = std::max<std::size_t>(w, 1);
            open_table();
        }
    }

    void finish(std::size_t rows, double seconds) override {
        // A table opened by a bound has its top border already, and an empty result gets no
        // borders at all, just the "0 rows in set" line.
        if (!open_ && !held_.empty())
            open_table();
        close_table();
        write(out_, plural(rows, "row", "rows") + " in set " + timing(seconds) + "\n\n");
        std::fflush(out_);
    }

    void abandon() override {
        held_.clear();
        close_table();
        std::fflush(out_);
    }

  private:
    // Prints the top border and the rows held so far, and lets them go.
    void open_table() {
        // Each column is its width plus a blank on both sides: widths 3 and 1 give +-----+---+.
        border_.assign(1, '+');
        for (std::size_t w : widths_)
            border_ += std::string(w + 2, '-') + "+";
        border_ += '\n';
        write(out_, border_);
        open_ = true;
        for (const auto &cells : held_)
            print_row(cells);
        // The views in rest_ point into these strings, but print_row() sets them anew on each
        // call, so the rows can go once the loop is over.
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
        rest_.assign(cells.begin(), cells.end());
        // A short row gets empty views for its missing columns, so the loop below can index every
        // column.
        rest_.resize(std::max(cells.size(), widths_.size()));
        // Each pass prints one line and takes a piece off the front of each cell. Seven ASCII
        // letters in a column of width 3 need three lines, of 3, 3 and 1.
        for (bool first = true;; first = false) {
            line_.assign(1, '|');
            bool more = false;
            for (std::size_t i = 0; i < widths_.size(); ++i) {
                const std::string_view piece = take_columns(rest_[i], widths_[i]);
                const std::size_t shown = display_width(piece);
                line_ += ' ';
                line_ += piece;
                // Fills up to the width plus one blank before the border: width 5 with 3 shown
                // gives 3 blanks. The test keeps the unsigned subtraction from wrapping round when
                // a piece is wider than its column.
                line_.append(widths_[i] > shown ? widths_[i] - shown + 1 : 1, ' ');
                line_ += '|';
                more = more || !rest_[i].empty();
            }
            // These fields have no width to wrap into, so they are printed whole on the first line
            // and do not count towards `more`.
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
    std::vector<std::size_t> widths_;
    std::vector<std::vector<std::string>> held_;  // rows not printed yet
    std::size_t held_bytes_ = 0;                  // memory taken by held_, roughly
    bool open_ = false;                           // the top border is printed
    std::string border_;
    std::string line_;
    std::vector<std::string_view> rest_;  // what is left to print of each cell of a row
};

// Holds no rows; line_ is a member so that its buffer is reused from row to row.
class DelimitedPrinter final : public ResultPrinter {
  public:
    DelimitedPrinter(std::FILE *out, bool csv) : out_(out), csv_(csv) {}

    void row(const client::Row &row) override {
        line_.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                line_ += csv_ ? ',' : '\t';
            if (csv_) {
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
    std::string line_;
};

}  // namespace

// Any format but table and csv gives the tab-separated form, automatic included, so the caller has
// to settle that choice first.
std::unique_ptr<ResultPrinter> make_printer(Format format, std::FILE *out, TableBounds bounds) {
    if (format == Format::table)
        return std::make_unique<TablePrinter>(out, bounds);
    return std::make_unique<DelimitedPrinter>(out, format == Format::csv);
}

void print_statement_done(Format format, std::FILE *out, const client::ExecuteResult &result,
                          double seconds) {
    if (format != Format::table)
        return;
    std::string text = "Query OK";
    // An absent or negative count is left out, giving "Query OK (0.01 sec)". The sign is tested
    // before the cast, which would turn -1 into a huge number.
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

// Escaping the backslash as well keeps a real tab, written \t, apart from a backslash followed by
// t, written \\t. A carriage return passes unchanged.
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

void append_csv_field(std::string &line, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        // The extra quote marks this one as text rather than the end of the field.
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// A negative time prints as 0.00.
std::string timing(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "(%.2f sec)", seconds < 0 ? 0.0 : seconds);
    return text;
}

}  // namespace dbferry::cli
