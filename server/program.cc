// Start-up of a gateway program: arguments, environment, signals, the client library.
#include "program.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_log.h"
#include "listener.h"
#include "mariadb_database.h"

#ifndef DBFERRY_VERSION
// Turns the command line and DBFERRY_PORT into a running listener. ParseStart reduces both to one
// StartRequest without printing or exiting. ProgramMain then switches on its kind, printing and
// returning for all but kServe, so the signal, library and log set-up happens only for a start
// that serves. That path ignores SIGPIPE and initialises the client library before RunListener,
// since forked processes inherit both.
#define DBFERRY_VERSION "unknown"
#endif

namespace dbferry::gateway {
namespace {

void PrintUsage(const BuildSettings &settings, std::FILE *to) {
    // The precision limits the output to size() characters, so the name need not end in a null
    // byte; it must be an int, hence the cast.
    std::fprintf(to, "usage: %.*s EVENT_LOG\n", static_cast<int>(settings.program.size()),
                 settings.program.data());
}

void PrintHelp(const BuildSettings &settings) {
    PrintUsage(settings, stdout);
    std::printf(
        "\n"
        "Serves the dbferry line protocol on TCP port %u of every local IPv4 address and runs\n"
        "its clients' requests on a MySQL-compatible database, one process per connection.\n"
        "Failures are appended to the file EVENT_LOG; the trace goes to standard output.\n"
        "\n"
        "  DBFERRY_PORT    listen on this port instead of %u\n"
        "  MYSQL_UNIX_PORT the database server's socket for the host localhost\n"
        "  MYSQL_TCP_PORT  the database server's default TCP port\n"
        "\n"
        "  --help          show this text\n"
        "  --version       show the build and the client library\n",
        static_cast<unsigned>(kListenPort), static_cast<unsigned>(kListenPort));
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
        settings.installs_chi ? "collected by the SIGCHLD handler" : "SIGCHLD ignored",
        select_db ? "connect, then choose the database"
                  : "one connect with the database, port 3306",
        settings.statement_keywords.size(),
        settings.reply_counts_rows ? "EXECUTE_OK,<affected rows>" : "EXECUTE_OK",
        ClientLibraryVersion());
}

}  // namespace

std::optional<std::uint16_t> ParsePort(const char *text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    unsigned long value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        // The bound is tested after each digit, so value never passes 655359 and cannot overflow
        // however long the text is: "70000" reaches 7000, then 70000, and fails there.
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 65535)
            return std::nullopt;
    }
    // Reached by "0" or "000"; leading zeros are otherwise accepted, so "080" gives 80.
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

StartRequest ParseStart(int argc, const char *const *argv, const char *port_variable) {
    if (argc < 2)
        return {StartRequest::kUsageError, {}, 0};
    // Only the first argument is compared, and before the port is looked at, so --help works even
    // with a bad DBFERRY_PORT.
    const char *first = argv[1];
    if (std::strcmp(first, "--help") == 0)
        return {StartRequest::kHelp, {}, 0};
    if (std::strcmp(first, "--version") == 0)
        return {StartRequest::kVersion, {}, 0};
    std::uint16_t port = kListenPort;
    // A variable that is set but empty is not the same as unset: ParsePort rejects the empty text
    // and the start becomes kBadPort.
    if (port_variable != nullptr) {
        const std::optional<std::uint16_t> parsed = ParsePort(port_variable);
        if (!parsed)
            return {StartRequest::kBadPort, first, 0};
        port = *parsed;
    }
    return {StartRequest::kServe, first, port};
}

int ProgramMain(const BuildSettings &settings, int argc, char **argv) {
    const char *port_variable = std::getenv("DBFERRY_PORT");
    const StartRequest start = ParseStart(argc, argv, port_variable);
    switch (start.kind) {
        case StartRequest::kUsageError:
            PrintUsage(settings, stderr);
            return 2;
        case StartRequest::kHelp:
            PrintHelp(settings);
            return 0;
        case StartRequest::kVersion:
            PrintVersion(settings);
            return 0;
        // port_variable is not null here, because ParseStart gives kBadPort only after finding it
        // set.
        case StartRequest::kBadPort:
            std::fprintf(stderr, "%.*s: DBFERRY_PORT is not a port number (1 to 65535): '%s'\n",
                         static_cast<int>(settings.program.size()), settings.program.data(),
                         port_variable);
            return 2;
        case StartRequest::kServe:
            break;
    }
    // A write to a client or to a trace reader that has gone away fails with EPIPE, which the
    // server handles; it must never end a process through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Prepared once here, so every connection process starts from a ready client library.
    InitClientLibrary();
    const EventLog log(start.log_path);
    Settings run = DefaultSettings();
    // The port goes to the first listening address only, so DefaultSettings must supply at least
    // one; front() on an empty list is undefined.
    run.listen.front().port = start.port;
    return RunListener(settings, run, log);
}

}  // namespace dbferry::gateway
