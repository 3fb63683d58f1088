// Asking for the password on the terminal without showing it.
#ifndef DBFERRY_CLI_PASSWORD_PROMPT_H
#define DBFERRY_CLI_PASSWORD_PROMPT_H

#include <optional>
#include <string>
#include <string_view>

namespace dbferry::cli {

// Writes `prompt` to the controlling terminal and reads one line from it with echo turned off;
// the terminal's settings are restored before returning. Backspace and Ctrl-U edit the line,
// Ctrl-C or Ctrl-D on an empty line cancel. nullopt with `error` set when there is no terminal
// or the user cancelled.
std::optional<std::string> ask_password(std::string_view prompt, std::string &error);

}  // namespace dbferry::cli

#endif
