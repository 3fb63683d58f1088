// The connection process's request loop.
#include "connection.h"

#include <unistd.h>

#include <new>

#include "dispatcher.h"
#include "drain.h"
#include "mariadb_database.h"

namespace dbferry::gateway {

// Carries one accepted connection from its socket to an exit status. ServeConnection wraps the
// socket in a plain or TLS channel, and Serve builds the database handle, trace and session around
// it. The loop here then alternates between reading a line and dispatching it until a Flow has
// ended, and that Flow's status travels back to the caller.
int RunRequestLoop(Session &session, int drain_socket) {
    for (;;) {
        // Catches a drain that arrived during the last request; one that arrives after this test
        // is caught by WaitingForRequest.
        if (DrainRequested())
            return session.CloseAndEnd(0).status();
        Flow read = Flow::Next();
        {
            // The inner scope ends before Dispatch, so a drain during a request leaves the read
            // side open for a dialogue that still needs the client's answers.
            const WaitingForRequest idle(drain_socket);
            read = session.ReadLine(Awaiting::kRequest);
        }
        if (read.ended())
            return read.status();
        if (Flow done = Dispatch(session); done.ended())
            return done.status();
    }
}

ConnectOptions ConnectOptionsOf(const Settings &run) {
    return {static_cast<unsigned>(run.backend_connect_timeout),
            static_cast<unsigned>(run.backend_read_timeout),
            static_cast<unsigned>(run.statement_timeout)};
}

int ServeConnection(UniqueFd connection, const BuildSettings &settings, const Settings &run,
                    const EventLog &log, std::string peer_address) {
    const int socket = connection.get();
    OwnedSocketChannel channel(std::move(connection));
    MariaDbDatabase database(ConnectOptionsOf(run));
    Trace trace(run.trace ? STDOUT_FILENO : -1);
    Session session(channel, database, trace, log, settings, run, std::move(peer_address));
    int status = 1;
    try {
        status = RunRequestLoop(session, socket);
    } catch (const std::bad_alloc &) {
        // Out of memory for a trace line or a row: this connection cannot go on.
    }
    // Every way out closes as a reply-ending close does (a no-op where that has happened).
    trace.Flush();
    channel.Close();
    return status;
}

}  // namespace dbferry::gateway
