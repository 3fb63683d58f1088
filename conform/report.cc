// Report lines and the checker's exit status.
#include "report.h"

#include "protocol_sessions.h"

namespace dbferry::conform {

void Report::pass(std::string_view name) {
    ++passed_;
    // The precision bounds the read, because a string_view need not end in a null byte.
    std::fprintf(out_, "PASS  %.*s\n", static_cast<int>(name.size()), name.data());
    // Flushed per line, so a reader of a pipe or file sees each case as it is decided.
    std::fflush(out_);
}

void Report::fail(std::string_view name, std::string_view detail) {
    ++failed_;
    std::fprintf(out_, "FAIL  %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::fflush(out_);
}

void Report::skip(std::string_view name, std::string_view reason) {
    ++skipped_;
    std::fprintf(out_, "SKIP  %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(reason.size()), reason.data());
    std::fflush(out_);
}

void Report::note(std::string_view text) {
    std::fprintf(out_, "NOTE  %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

std::string Report::mismatch(std::string_view expected, std::string_view seen, bool closed,
                             bool timed_out) {
    std::string text =
        "expected |" + render_bytes(expected) + "| seen |" + render_bytes(seen) + "|";
    // Only a short read needs its ending explained: expected "OK\r\n" with "OK" seen and closed
    // set gives "expected |OK\r\n| seen |OK| and then the connection closed".
    if (seen.size() < expected.size()) {
        if (closed)
            text += " and then the connection closed";
        else if (timed_out)
            text += " and then nothing more in time";
    }
    return text;
}

int Report::finish() {
    std::fprintf(out_, "%d passed, %d failed, %d skipped\n", passed_, failed_, skipped_);
    std::fflush(out_);
    // Requiring a pass keeps an empty run from succeeding: 0 passed, 0 failed, 5 skipped returns
    // 1.
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
}

}  // namespace dbferry::conform
