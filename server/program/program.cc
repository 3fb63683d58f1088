// Start-up of a gateway program: arguments, environment, signals, the client library.
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_log.h"
#include "listener.h"
#include "mariadb_database.h"
#include "process_end.h"
#include "settings_file.h"
#include "tls_channel.h"

#ifndef DBFERRY_VERSION
// Takes a start from the command line to the listener, stopping at the first stage that fails.
// ParseStart turns arguments and environment values into a StartRequest without printing.
// ProgramMain answers the kinds that need no settings, then has LoadSettings build the effective
// Settings for both --check-config and serving. A check prints them and returns, while serving
// goes on to check the event log, ignore SIGPIPE, set up the client library and call RunListener.
// That order matters: a library failure is recorded in the log checked before it, and forked
// processes inherit the signal setting and the library.
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::gateway {
namespace {

void PrintUsage(const BuildSettings &settings, std::FILE *to) {
    std::fprintf(to, "usage: %.*s EVENT_LOG\n", static_cast<int>(settings.program.size()),
                 settings.program.data());
}

void PrintHelp(const BuildSettings &settings) {
    const int length = static_cast<int>(settings.program.size());
    const char *name = settings.program.data();
    PrintUsage(settings, stdout);
    std::printf(
        "       %.*s --config FILE EVENT_LOG\n"
        "       %.*s --check-config FILE\n"
        "\n"
        "Serves the dbferry line protocol over TCP, by default on port %u of every local IPv4\n"
        "address, and runs its clients' requests on a MySQL-compatible database, one process\n"
        "per connection. Failures are appended to the file EVENT_LOG (a name starting with '-'\n"
        "is given as ./-name); the trace goes to standard output.\n"
        "\n"
        "  --config FILE        read the settings file FILE (TOML, see dbferry.toml(5))\n"
        "  --check-config FILE  check FILE and print the effective settings (exit 0), or\n"
        "                       every error with its file, line and key (exit 2)\n"
        "  --help               show this text\n"
        "  --version            show the build and the client library\n"
        "\n"
        "  DBFERRY_CONFIG   the settings file when --config is not given\n"
        "  DBFERRY_PORT     listen on this port instead of %u; it replaces the port of every\n"
        "                   address of the setting listen (the environment wins over the file)\n"
        "  MYSQL_UNIX_PORT  the database server's socket for the host localhost\n",
        length, name, length, name, static_cast<unsigned>(kListenPort),
        static_cast<unsigned>(kListenPort));
    // A build with database_port 0 leaves the port to MYSQL_TCP_PORT; any other value is fixed, so
    // the help says so instead of offering the variable.
    if (settings.database_port == 0) {
        std::printf("  MYSQL_TCP_PORT   the database server's default TCP port\n");
    } else {
        std::printf("  (the database server's TCP port is always %u)\n",
                    static_cast<unsigned>(settings.database_port));
    }
    std::printf(
        "\n"
        "SIGTERM or SIGINT stops accepting and lets connection processes finish their request\n"
        "(drain_timeout, default 10 seconds); a second one ends at once. With a settings\n"
        "file, SIGHUP re-reads it for new connections.\n");
}

void PrintVersion(const BuildSettings &settings) {
    const bool select_db = settings.login == LoginCall::kConnectThenSelectDb;
    std::printf(
        "%.*s (dbferry %s), build %d\n"
        "  ended connections: %s\n"
        "  login: %s\n"
        "  statement keywords: %zu\n"
        "  statement reply: %s\n"
        "  client library: MariaDB Connector/C %s\n",
        static_cast<int>(settings.program.size()), settings.program.data(), DBFERRY_VERSION,
        settings.number,
        settings.installs_chi ? "collected by the listener; connection processes handle SIGCHLD"
                              : "collected by the listener; connection processes ignore SIGCHLD",
        select_db ? "connect, then choose the database"
                  : "one connect with the database, port 3306",
        settings.statement_keywords.size(),
        settings.reply_counts_rows ? "EXECUTE_OK,<affected rows>" : "EXECUTE_OK",
        ClientLibraryVersion());
}

// Starts from the defaults, lets a settings file replace them whole, then puts the environment's
// port on top, so that port wins whichever way the settings came. Problems go to stderr here, and
// nullopt tells ProgramMain only to exit with 2.
std::optional<Settings> LoadSettings(const BuildSettings &settings, const StartRequest &start) {
    Settings run = DefaultSettings();
    if (!start.config_path.empty()) {
        SettingsFile read = ReadSettingsFile(start.config_path);
        // Added to the file's own errors before any is printed, so one run reports both kinds
        // instead of hiding the second until the first is corrected.
        for (SettingsError &error : DispatchWordErrors(read.settings, settings, start.config_path))
            read.errors.push_back(std::move(error));
        for (const SettingsError &error : read.errors) {
            std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(settings.program.size()),
                         settings.program.data(), ErrorText(error).c_str());
        }
        if (!read.errors.empty())
            return std::nullopt;
        run = std::move(read.settings);
    }
    if (start.port_from_environment) {
        // One host listed on ports 3310 and 3311 becomes the same address twice once both ports
        // are replaced.
        ReplacePorts(run, start.port);
        // The one port can make two listening addresses the same.
        const std::vector<SettingsError> repeated = RepeatedAddresses(run, "DBFERRY_PORT");
        for (const SettingsError &error : repeated) {
            std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(settings.program.size()),
                         settings.program.data(), ErrorText(error).c_str());
        }
        if (!repeated.empty())
            return std::nullopt;
    }
    return run;
}

}  // namespace

std::optional<std::uint16_t> ParsePort(const char *text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    unsigned long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        // Since value was at most 65535 before this step, it is at most 655359 after it, so no
        // length of input can overflow it; "65536" is rejected at its last digit, from 6553 * 10 +
        // 6.
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535)
            return std::nullopt;
    }
    // Tested after the loop because leading zeros are allowed: "0080" gives 80, while "0" and "00"
    // end here.
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Makes two passes, one looking only for --help and --version, one consuming options and the log
// name, then checks the combination and applies the environment. Command-line errors are returned
// before DBFERRY_PORT is parsed, so a start with both faults reports the usage error.
StartRequest ParseStart(int argc, const char *const *argv, const char *port_variable,
                        const char *config_variable) {
    StartRequest start{StartRequest::kUsageError, {}, 0, false, {}, {}};
    bool check = false;
    bool have_log = false;
    std::string config;
    const auto usage_error = [](std::string problem) {
        return StartRequest{StartRequest::kUsageError, {}, 0, false, {}, std::move(problem)};
    };
    // An argument is compared even where a file name belongs: "--config --help" shows the help.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help")
            return {StartRequest::kHelp, {}, 0, false, {}, {}};
        if (arg == "--version")
            return {StartRequest::kVersion, {}, 0, false, {}, {}};
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--config" || arg == "--check-config") {
            // config doubles as the already-given flag, which works because the next check refuses
            // an empty name; --config and --check-config count together, so giving both is an
            // error.
            if (!config.empty())
                return usage_error("one settings file only");
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return usage_error(std::string(arg) + " needs a file name");
            check = arg == "--check-config";
            // The increment consumes the file name, so the loop does not take it for an option or
            // the event log; a settings file's name may therefore start with '-'.
            config = argv[++i];
        } else if (arg.starts_with("-")) {
            return usage_error("unknown option '" + std::string(arg) + "'");
        } else if (have_log) {
            return usage_error("one event log only, not also '" + std::string(arg) + "'");
        } else {
            have_log = true;
            start.log_path = arg;
        }
    }
    if (check && have_log)
        return usage_error("--check-config takes no event log");
    // With no arguments the problem stays empty, and ProgramMain prints only the usage line.
    if (!check && !have_log)
        return usage_error(argc < 2 ? std::string() : "the event log's name is missing");
    start.kind = check ? StartRequest::kCheckConfig : StartRequest::kServe;
    // DBFERRY_CONFIG is used only when serving without --config. An empty value is the same as
    // none, because LoadSettings skips an empty path.
    start.config_path =
        config.empty() && !check && config_variable != nullptr ? config_variable : config;
    start.port = kListenPort;
    if (port_variable != nullptr) {
        const std::optional<std::uint16_t> parsed = ParsePort(port_variable);
        if (!parsed) {
            // Replaces kServe or kCheckConfig: an unusable port, including a variable set to the
            // empty string, stops a check as well as a start.
            start.kind = StartRequest::kBadPort;
            start.port = 0;
            return start;
        }
        start.port = *parsed;
        start.port_from_environment = true;
    }
    return start;
}

int ProgramMain(const BuildSettings &settings, int argc, char **argv) {
    const char *port_variable = std::getenv("DBFERRY_PORT");
    const StartRequest start = ParseStart(argc, argv, port_variable, std::getenv("DBFERRY_CONFIG"));
    const std::string_view program = settings.program;
    switch (start.kind) {
        case StartRequest::kUsageError:
            if (!start.problem.empty())
                std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                             start.problem.c_str());
            PrintUsage(settings, stderr);
            return 2;
        case StartRequest::kHelp:
            PrintHelp(settings);
            return 0;
        case StartRequest::kVersion:
            PrintVersion(settings);
            return 0;
        case StartRequest::kBadPort:
            std::fprintf(stderr, "%.*s: DBFERRY_PORT is not a port number (1 to 65535): '%s'\n",
                         static_cast<int>(program.size()), program.data(), port_variable);
            return 2;
        case StartRequest::kCheckConfig:
        case StartRequest::kServe:
            break;
    }
    std::optional<Settings> run = LoadSettings(settings, start);
    if (!run)
        return 2;
    if (start.kind == StartRequest::kCheckConfig) {
        // The TLS files are loaded as a start would load them.
        std::string why;
        // Make's result is only tested and then dropped; without TLS addresses the step is
        // skipped.
        if (!run->tls_listen.empty() && !TlsServerContext::Make(*run, &why)) {
            std::fprintf(stderr, "%.*s: %s: cannot set up TLS: %s\n",
                         static_cast<int>(program.size()), program.data(),
                         start.config_path.c_str(), why.c_str());
            return 2;
        }
        std::fputs(SettingsText(*run).c_str(), stdout);
        return 0;
    }
    // The record format comes from the settings, so errors before this point go to stderr alone.
    const EventLog log(start.log_path, run->log_format);
    if (const int error = log.CheckAppend(); error != 0) {
        std::fprintf(stderr, "%.*s: event log %s: %s\n", static_cast<int>(program.size()),
                     program.data(), start.log_path.c_str(), std::strerror(error));
        return 1;
    }
    // A write to a client or to a trace reader that has gone away fails with EPIPE, which the
    // server handles; it must never end a process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Prepared once here, so every connection process starts from a ready client library.
    if (!InitClientLibrary()) {
        std::fprintf(stderr, "%.*s: the database client library cannot be initialised\n",
                     static_cast<int>(program.size()), program.data());
        log.Record("Error of call mysql_library_init");
        return 1;
    }
    // The path and port go along with the parsed settings; the port is kept apart because it does
    // not come from the file and would be lost if the file were read again.
    SettingsSource source{start.config_path, std::nullopt};
    if (start.port_from_environment)
        source.port = start.port;
    // Read before RunListener, because a forked process returning from it gets its own id from
    // getpid; a value taken afterwards would match in both processes.
    const pid_t listener = ::getpid();
    const int status = RunListener(settings, *run, log, source);
    // Only a connection process comes back here in a process other than the one started.
    if (::getpid() != listener)
        EndConnectionProcess(status);
    return status;
}

}  // namespace dbferry::gateway
