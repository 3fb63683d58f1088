// Where the client's input lines come from: libedit's readline interface on a terminal,
// getline(3) on anything else.
#include "line_input.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <editline/readline.h>

#include <cstdlib>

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
    explicit TerminalInput(HistoryFile history) : history_(std::move(history)) {
        ::using_history();
        for (const std::string &entry : history_.load(kLoaded))
            ::add_history(entry.c_str());
    }
    ~TerminalInput() override { ::clear_history(); }

    std::optional<std::string> read(bool continued) override {
        std::unique_ptr<char, FreeDeleter> line(::readline(continued ? "    -> " : "dbferry> "));
        if (!line)
            return std::nullopt;
        return std::string(line.get());
    }

    void remember(std::string_view entry) override {
        if (entry.find_first_not_of(" \t\n") == std::string_view::npos)
            return;
        const std::string text(entry);
        ::add_history(text.c_str());
        history_.append(entry);
    }

  private:
    static constexpr std::size_t kLoaded = 500;
    HistoryFile history_;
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

HistoryFile::HistoryFile(std::string path) : path_(path == "/dev/null" ? std::string() : path) {}

bool HistoryFile::secret(std::string_view entry) noexcept {
    for (std::string_view word : {std::string_view("IDENTIFIED"), std::string_view("PASSWORD")}) {
        for (std::size_t at = 0; at + word.size() <= entry.size(); ++at) {
            std::size_t i = 0;
            while (i < word.size() &&
                   (entry[at + i] == word[i] || entry[at + i] == word[i] - 'A' + 'a'))
                ++i;
            if (i == word.size())
                return true;
        }
    }
    return false;
}

std::vector<std::string> HistoryFile::load(std::size_t count) const {
    std::vector<std::string> entries;
    if (path_.empty())
        return entries;
    std::FILE *file = std::fopen(path_.c_str(), "re");
    if (file == nullptr)
        return entries;
    char *buffer = nullptr;
    size_t capacity = 0;
    ssize_t n = 0;
    while ((n = ::getline(&buffer, &capacity, file)) >= 0) {
        std::string entry;
        for (ssize_t i = 0; i < n && buffer[i] != '\n'; ++i) {
            if (buffer[i] == '\\' && i + 1 < n && buffer[i + 1] != '\n') {
                entry += buffer[i + 1] == 'n' ? '\n' : buffer[i + 1];
                ++i;
            } else {
                entry += buffer[i];
            }
        }
        entries.push_back(std::move(entry));
        if (entries.size() > count)
            entries.erase(entries.begin());
    }
    ::free(buffer);
    std::fclose(file);
    return entries;
}

void HistoryFile::append(std::string_view entry) const {
    if (path_.empty() || secret(entry))
        return;
    std::string line;
    for (char c : entry) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
    line += '\n';
    // Created for the owner only; an existing file keeps the mode it has.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string history_path() {
    if (const char *path = std::getenv("DBFERRY_HISTFILE"); path != nullptr && *path != '\0')
        return path;
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::string(home) + "/.dbferry_history";
    return {};
}

std::unique_ptr<LineInput> terminal_input(HistoryFile history) {
    return std::make_unique<TerminalInput>(std::move(history));
}
std::unique_ptr<LineInput> stream_input(std::FILE *in) {
    return std::make_unique<StreamInput>(in);
}

}  // namespace dbferry::cli
