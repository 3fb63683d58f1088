// Running the user's statements: queries stream their rows into the chosen printer, statements
// print their affected-row count, failures print one line.
#include "session.h"

#include <chrono>
#include <optional>

#include "cell_text.h"
#include "interrupt.h"
#include "result_printer.h"

namespace dbferry::cli {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string error_line(std::string_view message, std::size_t line) {
    std::string text = "ERROR";
    if (line != 0)
        text += " at line " + std::to_string(line);
    text += ": ";
    text += message;
    return text;
}

std::string error_line(const client::Error &error, std::size_t line) {
    if (error.sqlstate.empty())
        return error_line(error.message, line);
    std::string text = "ERROR " + std::to_string(error.db_code) + " (" + error.sqlstate + ")";
    if (line != 0)
        text += " at line " + std::to_string(line);
    text += ": ";
    text += table_cell(error.message);
    return text;
}

void Session::report(const client::Error &error, const Statement &statement, bool show_line) {
    report_line(error_line(error, show_line ? statement.line : 0));
}

void Session::report(const std::string &message, const Statement &statement, bool show_line) {
    report_line(error_line(message, show_line ? statement.line : 0));
}

void Session::report_line(std::string text) {
    std::fflush(out_);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

bool Session::run(const Statement &statement, bool show_line) {
    const auto start = std::chrono::steady_clock::now();
    if (!client::is_query(statement.text)) {
        auto done = connection_.execute(statement.text);
        if (!done) {
            report(done.error(), statement, show_line);
            return false;
        }
        print_statement_done(format_, out_, *done, seconds_since(start));
        return true;
    }
    auto printer = make_printer(format_, out_);
    std::size_t rows = 0;
    std::optional<InterruptCatcher> catcher;
    if (interruptible_)
        catcher.emplace();
    bool interrupted = false;
    auto stream = connection_.open_query(statement.text);
    if (!stream) {
        report(stream.error(), statement, show_line);
        return false;
    }
    printer->columns(stream->columns());
    client::Status status;
    for (;;) {
        auto more = stream->next();
        if (!more) {
            status = more.error();
            break;
        }
        if (!*more)
            break;
        if (catcher && InterruptCatcher::interrupted()) {
            interrupted = true;
            status = stream->stop();
            break;
        }
        printer->row(stream->row());
        ++rows;
    }
    catcher.reset();
    if (status && interrupted) {
        printer->abandon();
        report("query stopped by Ctrl-C after " + std::to_string(rows) +
                   (rows == 1 ? " row" : " rows"),
               statement, show_line);
        return false;
    }
    if (!status) {
        // Rows that arrived before a lost connection are still shown.
        if (rows > 0)
            printer->finish(rows, seconds_since(start));
        report(status.error(), statement, show_line);
        return false;
    }
    printer->finish(rows, seconds_since(start));
    return true;
}

}  // namespace dbferry::cli
