// The command line of the `dbferry` client: what it accepts and what it means.
#ifndef DBFERRY_CLI_OPTIONS_H
#define DBFERRY_CLI_OPTIONS_H

#include <dbferry/client.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dbferry::cli {

// How results are printed. `automatic` is a table on a terminal and tab-separated otherwise.
enum class Format { automatic, table, batch, csv, vertical };

struct Options {
    std::string gateway_host = "localhost";             // -h, --host, --gateway
    std::uint16_t gateway_port = client::kDefaultPort;  // -P, --port, --gateway
    std::string db_host = "localhost";    // --db-host: the database server as the gateway sees it
    std::string user;                     // empty: the login name of the caller
    std::optional<std::string> password;  // unset with ask_password: ask on the terminal
    bool ask_password = false;
    std::string database;
    std::optional<std::string> execute;  // -e: run these statements and end
    Format format = Format::automatic;
    bool column_names = true;         // -N turns the headings of table and delimited forms off
    bool force = false;               // --force: a batch goes on after a failed statement
    bool silent = false;              // -s: no greeting, farewell or "rows in set" lines
    int timeout_seconds = 0;          // deadline of each step (client::Options::timeout); 0: none
    int connect_timeout_seconds = 0;  // --connect-timeout: bound on connecting; 0: none
    client::TlsOptions tls;           // any --tls option turns it on
    // --defaults-file names the option file; --no-defaults reads none (see option_file.h).
    std::optional<std::string> defaults_file;
    bool no_defaults = false;
};

struct ParsedCommandLine {
    enum class Action { run, help, version, error } action = Action::run;
    Options options;
    std::string error;  // for Action::error: what was wrong, one line
};

// Parses the arguments after the program name on top of `base` (what the option file gave). A
// password given on the command line is copied and then overwritten in `args` with 'x', so that
// it does not stay visible in the process list.
//   {"-uann", "-p", "-h", "gw", "-P", "4000", "shop"} -> user "ann", ask_password, gateway
//   gw:4000, database "shop"
ParsedCommandLine parse_command_line(std::span<char *> args, Options base = {});

// Which option file to read: --defaults-file's (which must exist), none for --no-defaults,
// otherwise ~/.config/dbferry/client.toml when it exists. Looks at the arguments only, so that
// the file is read before the command line that overrides it.
struct OptionFileChoice {
    std::string path;  // empty: none
    bool required = false;
};
OptionFileChoice option_file_choice(std::span<char *const> args);

// "HOST", "HOST:PORT", "[V6ADDR]:PORT" or ":PORT"; false when the text is none of these or the
// port is not 1-65535.
bool parse_gateway(std::string_view text, std::string &host, std::uint16_t &port);

// The --help text.
std::string usage_text();

}  // namespace dbferry::cli

#endif
