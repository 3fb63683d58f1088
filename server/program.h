// The program entry shared by the four builds: the command line, DBFERRY_PORT, --help and
// --version, then the listener.
#ifndef DBFERRY_SERVER_PROGRAM_H
#define DBFERRY_SERVER_PROGRAM_H

#include <cstdint>
#include <optional>
#include <string>

#include "build_settings.h"

namespace dbferry::gateway {

struct StartRequest {
    enum Kind { kServe, kHelp, kVersion, kUsageError, kBadPort };
    Kind kind;
    std::string log_path;  // kServe: the event log's file name
    std::uint16_t port;    // kServe: 3310 or DBFERRY_PORT
};

// The port named by text: decimal digits only, 1 to 65535; nothing otherwise.
std::optional<std::uint16_t> ParsePort(const char *text);

// Reads the command line and the value of DBFERRY_PORT (null when unset). The first argument
// is the event log's name unless it is --help or --version; further arguments are ignored.
StartRequest ParseStart(int argc, const char *const *argv, const char *port_variable);

// Runs the program of build settings; returns the process's exit status: 0 after --help or
// --version, 2 for a missing event-log argument or a bad DBFERRY_PORT, else the listener's (or
// in a connection process the connection's) status.
int ProgramMain(const BuildSettings &settings, int argc, char **argv);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_PROGRAM_H
