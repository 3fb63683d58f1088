// The connection process's request loop.
#include "connection.h"

#include <unistd.h>

#include <chrono>
#include <new>
#include <optional>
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
            static_cast<unsigned>(run.statement_timeout), run.backend_tls,
            run.backend_ca.value_or("")};
}

namespace {

int Serve(Channel &channel, int socket, const BuildSettings &settings, const Settings &run,
          const EventLog &log, std::string peer_address, const ConnectionReports &reports) {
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
    session.set_login_failures(reports.login_failures);
    const auto ended = [&](int status) {
        LogEvent end;
        end.event = "connection_ended";
        end.pid = ::getpid();
        end.client = client;
        end.duration_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        end.rows = session.counters().rows_sent();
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
    // The next connection a pool process serves starts on this stack and heap: nothing of this
    // one's requests or rows stays there.
    session.WipeRequest();
    session.WipeRows();
    if (reports.password_left_in_heap != nullptr && session.database_refused_login())
        *reports.password_left_in_heap = true;
    return ended(status);
}

}  // namespace

int ServeConnection(UniqueFd connection, const BuildSettings &settings, const Settings &run,
                    const EventLog &log, std::string peer_address, const ConnectionReports &reports,
                    const TlsServerContext *tls) {
    const int socket = connection.get();
    if (tls == nullptr) {
        OwnedSocketChannel channel(std::move(connection));
        return Serve(channel, socket, settings, run, log, std::move(peer_address), reports);
    }
    TlsChannel channel(std::move(connection), *tls);
    // The handshake is the first wait for the client, before its login: the earlier of the
    // login and idle time limits holds it, as it holds the first request on a plain address.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const char *limit = "login_timeout";
    const auto now = std::chrono::steady_clock::now();
    if (run.login_timeout > 0)
        deadline = now + std::chrono::seconds(run.login_timeout);
    if (run.idle_timeout > 0 && (!deadline || run.idle_timeout < run.login_timeout)) {
        deadline = now + std::chrono::seconds(run.idle_timeout);
        limit = "idle_timeout";
    }
    if (const std::optional<std::string> why = channel.Handshake(deadline, limit)) {
        log.Record(("TLS refused for client " + peer_address + ": " + *why).c_str());
        return 1;
    }
    return Serve(channel, socket, settings, run, log, std::move(peer_address), reports);
}

}  // namespace dbferry::gateway
