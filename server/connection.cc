// The connection process's request loop.
#include "connection.h"

#include <unistd.h>

#include <new>

#include "dispatcher.h"
#include "mariadb_database.h"

namespace dbferry::gateway {

int RunRequestLoop(Session &session) {
    for (;;) {
        if (Flow read = session.ReadLine(); read.ended())
            return read.status();
        if (Flow done = Dispatch(session); done.ended())
            return done.status();
    }
}

int ServeConnection(UniqueFd connection, const BuildSettings &settings, const Settings &run,
                    const EventLog &log, std::string peer_address) {
    OwnedSocketChannel channel(std::move(connection));
    MariaDbDatabase database;
    Trace trace(STDOUT_FILENO);
    Session session(channel, database, trace, log, settings, run, std::move(peer_address));
    int status = 1;
    try {
        status = RunRequestLoop(session);
    } catch (const std::bad_alloc &) {
        // Out of memory for a trace line or a row: this connection cannot go on.
    }
    // Every way out closes as a reply-ending close does (a no-op where that has happened).
    trace.Flush();
    channel.Close();
    return status;
}

}  // namespace dbferry::gateway
