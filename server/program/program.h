// The program entry shared by the four builds: the command line, DBFERRY_PORT, DBFERRY_CONFIG,
// the settings file, --help, --version and --check-config, the event log's check, then the
// listener.
#ifndef DBFERRY_SERVER_PROGRAM_H
#define DBFERRY_SERVER_PROGRAM_H

#include <cstdint>
#include <optional>
#include <string>

#include "build_settings.h"

namespace dbferry::gateway {

struct StartRequest {
    enum Kind { kServe, kHelp, kVersion, kCheckConfig, kUsageError, kBadPort };
    Kind kind;
    std::string log_path;                // kServe: the event log's file name
    std::uint16_t port = 0;              // kServe, kCheckConfig: 3310 or DBFERRY_PORT
    bool port_from_environment = false;  // DBFERRY_PORT was set: it replaces every listen port
    std::string config_path;  // kServe: the settings file, empty for none; kCheckConfig: the file
    std::string problem;      // kUsageError: what is wrong, empty when no argument was given
};

// The port named by text: decimal digits only, 1 to 65535; nothing otherwise.
std::optional<std::uint16_t> ParsePort(const char *text);

// Reads the command line and the values of DBFERRY_PORT and DBFERRY_CONFIG (null when unset):
//   EVENT_LOG | --config FILE EVENT_LOG | --check-config FILE | --help | --version
// --help and --version win over everything else. Any other argument starting with '-' is a
// usage error (an event log whose name starts with '-' is given as ./-name), and so is a second
// event log. --config wins over DBFERRY_CONFIG.
StartRequest ParseStart(int argc, const char *const *argv, const char *port_variable,
                        const char *config_variable = nullptr);

// Runs the program of build settings; returns the process's exit status: 0 after --help,
// --version or a good --check-config; 2 for a usage error, a bad DBFERRY_PORT or a settings
// file with errors; 1 when the event log cannot be opened for appending; else the listener's
// (or in a connection process the connection's) status.
int ProgramMain(const BuildSettings &settings, int argc, char **argv);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_PROGRAM_H
