// Where the client's input lines come from: libedit's readline interface on a terminal,
// getline(3) on anything else.
#include "line_input.h"

#include <stdio.h>
#include <stdlib.h>

#include <editline/readline.h>

namespace dbferry::cli {

namespace {

// Gives lines to the statement loop through one read() call, whichever source they come from. The
// two factories at the end pick the source, and callers see only LineInput. Each read() copies the
// line into a std::string, so the C memory behind it stays private: readline allocates every line
// anew, while getline refills one buffer that lives as long as its StreamInput.
struct FreeDeleter {
    void operator()(char *p) const noexcept { ::free(p); }
};

class TerminalInput final : public LineInput {
  public:
    TerminalInput() { ::using_history(); }
    ~TerminalInput() override { ::clear_history(); }

    std::optional<std::string> read(bool continued) override {
        std::unique_ptr<char, FreeDeleter> line(::readline(continued ? "    -> " : "dbferry> "));
        if (!line)
            return std::nullopt;
        std::string text(line.get());
        // Lines of blanks only stay out of the history, so recalling brings back real input.
        if (text.find_first_not_of(" \t") != std::string::npos)
            ::add_history(line.get());
        return text;
    }
};

class StreamInput final : public LineInput {
  public:
    explicit StreamInput(std::FILE *in) : in_(in) {}
    ~StreamInput() override { ::free(buffer_); }
    StreamInput(const StreamInput &) = delete;
    StreamInput &operator=(const StreamInput &) = delete;

    std::optional<std::string> read(bool) override {
        const ssize_t n = ::getline(&buffer_, &capacity_, in_);
        if (n < 0)
            return std::nullopt;
        std::string text(buffer_, static_cast<std::size_t>(n));
        // getline keeps the newline, which a last line may lack: "a\n" and a final "a" both give
        // "a".
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

  private:
    std::FILE *in_;
    char *buffer_ = nullptr;  // owned, grown by getline
    size_t capacity_ = 0;
};

}  // namespace

std::unique_ptr<LineInput> terminal_input() {
    return std::make_unique<TerminalInput>();
}
std::unique_ptr<LineInput> stream_input(std::FILE *in) {
    return std::make_unique<StreamInput>(in);
}

}  // namespace dbferry::cli
