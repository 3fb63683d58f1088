// How the client prints what the gateway answered. The table is drawn with ASCII borders; the
// gateway sends no column names, so it has no heading.
#include "result_printer.h"

#include <algorithm>
#include <cinttypes>

#include "cell_text.h"

namespace dbferry::cli {

namespace {

void write(std::FILE *out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

class TablePrinter final : public ResultPrinter {
  public:
    explicit TablePrinter(std::FILE *out) : out_(out) {}

    void row(const client::Row &row) override {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            cells.push_back(table_cell(row[i]));
            if (widths_.size() <= i)
                widths_.push_back(0);
            widths_[i] = std::max(widths_[i], display_width(cells.back()));
        }
        rows_.push_back(std::move(cells));
    }

    void finish(std::size_t rows, double seconds) override {
        if (!rows_.empty()) {
            std::string border = "+";
            for (std::size_t w : widths_)
                border += std::string(w + 2, '-') + "+";
            border += '\n';
            write(out_, border);
            std::string line;
            for (const auto &cells : rows_) {
                line = "|";
                for (std::size_t i = 0; i < widths_.size(); ++i) {
                    const std::string_view cell =
                        i < cells.size() ? std::string_view(cells[i]) : std::string_view();
                    line += ' ';
                    line += cell;
                    line.append(widths_[i] - display_width(cell) + 1, ' ');
                    line += '|';
                }
                line += '\n';
                write(out_, line);
            }
            write(out_, border);
        }
        write(out_, plural(rows, "row", "rows") + " in set " + timing(seconds) + "\n\n");
        std::fflush(out_);
    }

  private:
    std::FILE *out_;
    std::vector<std::size_t> widths_;
    std::vector<std::vector<std::string>> rows_;
};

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

  private:
    std::FILE *out_;
    bool csv_;
    std::string line_;
};

}  // namespace

std::unique_ptr<ResultPrinter> make_printer(Format format, std::FILE *out) {
    if (format == Format::table)
        return std::make_unique<TablePrinter>(out);
    return std::make_unique<DelimitedPrinter>(out, format == Format::csv);
}

void print_statement_done(Format format, std::FILE *out, const client::ExecuteResult &result,
                          double seconds) {
    if (format != Format::table)
        return;
    std::string text = "Query OK";
    if (result.affected_rows && *result.affected_rows >= 0) {
        text += ", " + plural(static_cast<std::size_t>(*result.affected_rows), "row affected",
                              "rows affected");
    }
    text += " " + timing(seconds) + "\n\n";
    write(out, text);
    std::fflush(out);
}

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
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

std::string timing(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "(%.2f sec)", seconds < 0 ? 0.0 : seconds);
    return text;
}

}  // namespace dbferry::cli
