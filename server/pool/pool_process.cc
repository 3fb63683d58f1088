// The connection loop of a pool process.
#include "pool_process.h"

#include "drain.h"
#include "net_address.h"

namespace dbferry::gateway {
int ServePoolConnections(std::optional<HandedConnection> first, UniqueFd control,
                         const BuildSettings &settings, const Settings &run, const EventLog &log,
                         ConnectionReports reports, const TlsServerContext *tls) {
    std::optional<HandedConnection> next = std::move(first);
    for (int served = 0;;) {
        if (!next) {
            // Idle: a drain shuts the control socket's read side, which ends the wait.
            const WaitingForRequest idle(control.get());
            if (DrainRequested())
                return 0;
            next = ReceiveConnection(control.get());
            if (!next)
                return 0;
        }
        const std::string address = AddressText(
            AddressOf(reinterpret_cast<const sockaddr *>(&next->peer)).value_or(IpAddress{}));
        reports.peer_port = PortOf(next->peer);
        bool password_left_in_heap = false;
        reports.password_left_in_heap = &password_left_in_heap;
        const int status = ServeConnection(std::move(next->connection), settings, run, log, address,
                                           reports, next->tls ? tls : nullptr);
        next.reset();
        // After a login the database refused, the process ends instead of serving the next
        // client: the listener replaces it, and no client sees the heap of another's refusal.
        if (++served >= run.connection_reuse || password_left_in_heap || DrainRequested() ||
            !ReportEnded(control.get(), status))
            return status;
    }
}

}  // namespace dbferry::gateway
