// The connection process's request loop.
#include "connection.h"

#include <unistd.h>

#include <chrono>
#include <new>
#include <string>

#include "dispatcher.h"
#include "drain.h"
#include "mariadb_database.h"

namespace dbferry::gateway {

int RunRequestLoop(Session &session, int drain_socket) {
    for (;;) {
        if (DrainRequested())
            return session.CloseAndEnd(0).status();
        Flow read = Flow::Next();
        {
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
                    const EventLog &log, std::string peer_address,
                    const ConnectionReports &reports) {
    const int socket = connection.get();
    OwnedSocketChannel channel(std::move(connection));
    MariaDbDatabase database(ConnectOptionsOf(run));
    Trace trace(run.trace ? STDOUT_FILENO : -1);
    SessionEntry entry =
        reports.sessions != nullptr
            ? reports.sessions->Claim(peer_address, reports.peer_port, settings.number)
            : SessionEntry();
    const auto started = std::chrono::steady_clock::now();
    LogEvent accepted;
    accepted.event = "connection_accepted";
    accepted.pid = ::getpid();
    accepted.client = peer_address;
    log.Event(accepted);
    // The address outlives the session for the record of its end.
    const std::string client = peer_address;
    Session session(channel, database, trace, log, settings, run, std::move(peer_address));
    session.Instrument(reports.counters, &entry);
    const auto ended = [&](int status) {
        LogEvent end;
        end.event = "connection_ended";
        end.pid = ::getpid();
        end.client = client;
        end.duration_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string text = "exit status " + std::to_string(status);
        end.message = text;
        log.Event(end);
        return status;
    };
    int status = 1;
    try {
        status = RunRequestLoop(session, socket);
    } catch (const std::bad_alloc &) {
        // Out of memory for a trace line or a row: this connection cannot go on.
    }
    // Every way out closes as a reply-ending close does (a no-op where that has happened).
    trace.Flush();
    channel.Close();
    return ended(status);
}

}  // namespace dbferry::gateway
