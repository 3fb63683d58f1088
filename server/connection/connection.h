// A connection process: the request loop over one accepted connection.
#ifndef DBFERRY_SERVER_CONNECTION_H
#define DBFERRY_SERVER_CONNECTION_H

#include "build_settings.h"
#include "channel.h"
#include "event_log.h"
#include "login_failures.h"
#include "mariadb_database.h"
#include "metrics.h"
#include "session.h"
#include "session_table.h"
#include "tls_channel.h"

namespace dbferry::gateway {

// Reads request after request (one CR LF line each, at most 5000 bytes, trimmed) and dispatches
// it, until a handler ends the process. Returns the exit status. After a drain request (drain.h)
// it ends with status 0 before reading the next request; drain_socket is the client's socket
// whose read side the drain shuts while the loop waits for a request (-1: none).
int RunRequestLoop(Session &session, int drain_socket = -1);

// The database connection options that the run-time settings ask for.
ConnectOptions ConnectOptionsOf(const Settings &run);

// Where a connection process reports: the listener's counters and sessions list (both off
// unless the admin endpoint is on), the client's port for that list, and the failed-login
// blocking's table (none: no blocking).
struct ConnectionReports {
    Counters counters;
    const SessionTable *sessions = nullptr;
    std::uint16_t peer_port = 0;
    const LoginFailures *login_failures = nullptr;
    // Set when the database refused a login of the connection: the database's client library
    // copied the password and freed the copy itself, unwiped, so a process of the pool must not
    // serve another client with that heap (none: not asked).
    bool *password_left_in_heap = nullptr;
};

// Serves one accepted connection from peer_address with its own database handle and trace on
// standard output; returns the exit status of the connection process. With tls the connection
// came to a TLS address: the handshake comes first (within login_timeout when one is set), and
// a failed one is recorded in the event log and ends the process with status 1.
int ServeConnection(UniqueFd connection, const BuildSettings &settings, const Settings &run,
                    const EventLog &log, std::string peer_address,
                    const ConnectionReports &reports = {}, const TlsServerContext *tls = nullptr);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CONNECTION_H
