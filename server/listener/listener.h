// The listener: the listening sockets, one event loop accepting on all of them, the limits and
// the client allowlist applied at accept, one forked connection process per accepted
// connection, the collection of ended connection processes, the reload of the settings file
// on SIGHUP, and the drain on SIGTERM / SIGINT.
#ifndef DBFERRY_SERVER_LISTENER_H
#define DBFERRY_SERVER_LISTENER_H

#include <cstdint>
#include <optional>
#include <string>

#include "build_settings.h"
#include "event_log.h"
#include "settings.h"

namespace dbferry::gateway {

// Where the settings came from, for SIGHUP: the settings file (empty: none, SIGHUP keeps its
// default disposition) and the port of DBFERRY_PORT that replaces every listen port.
struct SettingsSource {
    std::string path;
    std::optional<std::uint16_t> port;
};

// Listens on every address of run.listen and run.tls_listen and forks a connection process for
// each accepted connection (one from a TLS address starts with the handshake). In the listener
// it returns 0 after a drain, and 1 after a failure of socket, bind, listen or accept (not one
// of the resource errors, after which it backs off and goes on), of dropping privileges, which
// it records ("Error of call ...") and reports on standard error, or of loading the TLS files
// ("Cannot set up TLS: ..."). In a connection process it returns the status the connection
// ended with.
int RunListener(const BuildSettings &settings, const Settings &run, const EventLog &log,
                const SettingsSource &source = {});

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LISTENER_H
