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

// Runs one statement on a logged-in connection and shows its outcome. Session::run() sends
// anything that is not a query through execute() and prints its result. For a query it opens a
// stream and hands each row to a printer as it arrives, then closes the output with finish() or
// abandon(). Failures end in a report() call, which joins where_text() with error_line() or
// failure_line() and writes to the error file. The helpers keep no state, while the Session holds
// the connection, both files and the print settings.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string error_line(std::string_view message, std::string_view where) {
    std::string text = "ERROR";
    text += where;
    text += ": ";
    text += message;
    return text;
}

std::string error_line(int code, std::string_view sqlstate, std::string_view message,
                       std::string_view where) {
    std::string text = "ERROR " + std::to_string(code) + " (";
    text += sqlstate;
    text += ")";
    text += where;
    text += ": ";
    text += message;
    return text;
}

std::string where_text(const Statement &statement, const Origin &origin) {
    if (!origin.show_line)
        return {};
    std::string text = " at line " + std::to_string(statement.line);
    if (!origin.file.empty())
        text += " in file: '" + origin.file + "'";
    return text;
}

// Flushes the results first, so that rows still buffered in out_ appear before the error line when
// both files end up on the same terminal.
void Session::report(const std::string &message, const Statement &statement, const Origin &origin) {
    std::fflush(out_);
    const std::string text = error_line(message, where_text(statement, origin)) + "\n";
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

void Session::report(const client::Error &error, const Statement &statement, const Origin &origin) {
    std::fflush(out_);
    const std::string text = failure_line(error, where_text(statement, origin)) + "\n";
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

bool Session::run(const Statement &statement, const Origin &origin) {
    // A statement ended by \G overrides the session's format for itself alone.
    const Format format = statement.vertical ? Format::vertical : print_.format;
    const auto start = std::chrono::steady_clock::now();
    // The split must agree with the connection's own check: execute() refuses queries and
    // open_query() refuses everything else.
    if (!client::is_query(statement.text)) {
        auto done = connection_.execute(statement.text);
        if (!done) {
            report(done.error(), statement, origin);
            return false;
        }
        if (print_.summary)
            print_statement_done(format, out_, *done, seconds_since(start));
        return true;
    }
    auto printer = make_printer(format, out_, {}, print_.summary);
    std::size_t rows = 0;
    std::optional<InterruptCatcher> catcher;
    // Created before the query is sent, so that the catcher is in place while the first reply is
    // awaited. An early return destroys it too.
    if (interruptible_)
        catcher.emplace();
    bool interrupted = false;
    auto stream = connection_.open_query(statement.text);
    if (!stream) {
        report(stream.error(), statement, origin);
        return false;
    }
    // The vertical form labels its values with the column names, so it gets them even when
    // headings are switched off.
    if (print_.column_names || format == Format::vertical)
        printer->columns(stream->columns());
    client::Status status;
    for (;;) {
        auto more = stream->next();
        if (!more) {
            status = more.error();
            break;
        }
        // False means the stream ended, either after the last row or because it was stopped, and
        // stopped() tells the two apart.
        if (!*more) {
            // Stopped by Ctrl-C: the connection asks the catcher between a row's arrival and its
            // answer and while the next one is on its way (client::Options::stop_requested).
            interrupted = stream->stopped();
            break;
        }
        printer->row(stream->row());
        ++rows;
    }
    // Reading is over, so the catcher goes before any closing output is printed.
    catcher.reset();
    if (status && interrupted) {
        printer->abandon();
        report("query stopped by Ctrl-C after " + std::to_string(rows) +
                   (rows == 1 ? " row" : " rows"),
               statement, origin);
        return false;
    }
    if (!status) {
        // Rows that arrived before a lost connection are still shown.
        if (rows > 0)
            printer->finish(rows, seconds_since(start));
        report(status.error(), statement, origin);
        return false;
    }
    printer->finish(rows, seconds_since(start));
    return true;
}

}  // namespace dbferry::cli
