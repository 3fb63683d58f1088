// Recognising the client's own commands in a line of input.
#include "commands.h"

namespace dbferry::cli {

namespace {

std::string_view trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end + 1 - begin);
}

bool same_word(std::string_view word, std::string_view name) {
    if (word.size() != name.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

struct Name {
    std::string_view word;
    Command::Kind kind;
    bool needs_argument;
};

constexpr Name kNames[] = {
    {"help", Command::Kind::help, false},   {"\\h", Command::Kind::help, false},
    {"?", Command::Kind::help, false},      {"status", Command::Kind::status, false},
    {"\\s", Command::Kind::status, false},  {"source", Command::Kind::source, true},
    {"\\.", Command::Kind::source, true},   {"tee", Command::Kind::tee, true},
    {"\\T", Command::Kind::tee, true},      {"notee", Command::Kind::notee, false},
    {"\\t", Command::Kind::notee, false},   {"pager", Command::Kind::pager, false},
    {"\\P", Command::Kind::pager, false},   {"nopager", Command::Kind::nopager, false},
    {"\\n", Command::Kind::nopager, false}, {"use", Command::Kind::use, true},
    {"\\u", Command::Kind::use, true},      {"quit", Command::Kind::quit, false},
    {"exit", Command::Kind::quit, false},   {"\\q", Command::Kind::quit, false},
};

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
    line = trim(line);
    while (line.ends_with(';'))
        line = trim(line.substr(0, line.size() - 1));
    const std::size_t blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : trim(line.substr(blank));
    for (const Name &name : kNames) {
        // The backslash forms keep their case (\t and \T differ); the words take any.
        const bool match =
            name.word.starts_with('\\') ? word == name.word : same_word(word, name.word);
        if (!match)
            continue;
        if (name.needs_argument && rest.empty())
            return std::nullopt;
        // The commands without an argument take none: "status of x" is no command.
        if (!name.needs_argument && !rest.empty() && name.kind != Command::Kind::pager)
            return std::nullopt;
        return Command{name.kind, std::string(rest)};
    }
    return std::nullopt;
}

std::string commands_help() {
    return R"(Commands of the client (never sent to the gateway):
  help, \h, ?        show this list
  \c                 drop the statement being typed
  \G                 end a statement; its rows are shown vertically
  status, \s         show the gateway, TLS, user, database and features of this session
  source FILE, \. FILE  run the statements of FILE, going on after a failure
  tee FILE, \T FILE  copy everything shown to FILE (appended)
  notee, \t          stop copying
  pager [CMD], \P    show results through CMD (default $PAGER, or less -S)
  nopager, \n        show results directly
  use DB, \u DB      log in anew to database DB
  quit, exit, \q     leave
)";
}

}  // namespace dbferry::cli
