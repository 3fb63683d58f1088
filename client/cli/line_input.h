// Where the client's input lines come from: the terminal with line editing and history, or a
// plain stream.
#ifndef DBFERRY_CLI_LINE_INPUT_H
#define DBFERRY_CLI_LINE_INPUT_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbferry::cli {

class LineInput {
  public:
    virtual ~LineInput() = default;
    // The next line without its line end, or nullopt at the end of input. `continued` asks for
    // the prompt of a statement that is not yet complete.
    virtual std::optional<std::string> read(bool continued) = 0;
    // A complete entry the user typed (a command, or a statement of one or more lines joined
    // by LF), for the history; streams keep none.
    virtual void remember(std::string_view) {}
};

// The history file: entries one a line, LF inside an entry as \n and a backslash as \\.
// An entry is never written when it holds IDENTIFIED or PASSWORD in any case (it may hold a
// password). The file is created with mode 0600 and its mode is never changed.
class HistoryFile {
  public:
    // `path` empty or "/dev/null": no file.
    explicit HistoryFile(std::string path);
    bool on() const noexcept { return !path_.empty(); }
    // The last `count` entries of the file, oldest first.
    std::vector<std::string> load(std::size_t count) const;
    // Appends one entry, unless it may hold a password.
    void append(std::string_view entry) const;
    // True when an entry may hold a password.
    static bool secret(std::string_view entry) noexcept;

  private:
    std::string path_;
};

// Where the history file is: $DBFERRY_HISTFILE, else ~/.dbferry_history (empty when neither).
std::string history_path();

// Lines typed on the terminal, with editing and the history: the file's last entries are loaded
// at the start, so that the arrow keys reach earlier sessions.
std::unique_ptr<LineInput> terminal_input(HistoryFile history);
// Lines of a stream, of any length.
std::unique_ptr<LineInput> stream_input(std::FILE *in);

}  // namespace dbferry::cli

#endif
