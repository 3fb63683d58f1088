// `dbferry status`: the open sessions of a running gateway and the clients its failed-login
// blocking holds, read from its admin endpoint and shown as tables; `dbferry status --kill PID`
// ends one of the sessions.
//
//   dbferry status                        # the endpoint at 127.0.0.1:9310
//   dbferry status --admin 127.0.0.1:9400
//   dbferry status --kill 4242
#ifndef DBFERRY_CLI_STATUS_COMMAND_H
#define DBFERRY_CLI_STATUS_COMMAND_H

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dbferry::cli {

struct StatusRequest {
    std::string host = "127.0.0.1";
    std::uint16_t port = 9310;
    std::optional<long> kill;  // the PID of the session to end
};

// Reads the arguments after "status"; nullopt with *error set on a usage error.
std::optional<StatusRequest> parse_status_arguments(std::span<char *const> args,
                                                    std::string *error);

// The sessions list (the endpoint's JSON) as a table, a line per session under a heading;
// "no open sessions" for an empty list. Throws on text that is no sessions list.
std::string sessions_table(std::string_view json);
// The clients failed-login blocking holds (the endpoint's /blocked JSON) as a table under its
// heading; empty for an empty list. Throws on text that is no such list.
std::string blocked_table(std::string_view json);

// Runs `dbferry status ARGS`; returns the exit status (0 ok, 1 the endpoint failed, 2 usage).
int run_status(std::span<char *const> args, std::FILE *out, std::FILE *err);

}  // namespace dbferry::cli

#endif  // DBFERRY_CLI_STATUS_COMMAND_H
