// The client's own commands, recognised at the start of a line that begins no statement and
// never sent to the gateway: help, status, source, tee, pager, use and quit, in their long and
// backslash forms.
#ifndef DBFERRY_CLI_COMMANDS_H
#define DBFERRY_CLI_COMMANDS_H

#include <optional>
#include <string>
#include <string_view>

namespace dbferry::cli {

struct Command {
    enum class Kind { help, status, source, tee, notee, pager, nopager, use, quit } kind;
    std::string argument;  // the rest of the line, trimmed, without a closing ';'
};

// The command a line holds, or nullopt for a line that is (part of) a statement. The long
// forms are matched in any case; "source" and "use" need their argument.
//   parse_command("  \\. /tmp/a.sql") -> {source, "/tmp/a.sql"}
//   parse_command("use shop;") -> {use, "shop"};  parse_command("USE") -> nullopt
//   parse_command("status") -> {status, ""};  parse_command("SELECT 1") -> nullopt
std::optional<Command> parse_command(std::string_view line);

// The list of commands that `help` shows.
std::string commands_help();

}  // namespace dbferry::cli

#endif
