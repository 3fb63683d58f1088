// Where the client's input lines come from: the terminal with line editing and history, or a
// plain stream.
#ifndef DBFERRY_CLI_LINE_INPUT_H
#define DBFERRY_CLI_LINE_INPUT_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace dbferry::cli {

class LineInput {
  public:
    virtual ~LineInput() = default;
    // The next line without its line end, or nullopt at the end of input. `continued` asks for
    // the prompt of a statement that is not yet complete.
    virtual std::optional<std::string> read(bool continued) = 0;
};

// Lines typed on the terminal, with editing and an in-memory history of this session (nothing
// is written to disk: statements may hold passwords).
std::unique_ptr<LineInput> terminal_input();
// Lines of a stream, of any length.
std::unique_ptr<LineInput> stream_input(std::FILE *in);

}  // namespace dbferry::cli

#endif
