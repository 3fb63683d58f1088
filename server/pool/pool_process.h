// A connection process of the pool: serves connection after connection, each exactly as a
// process forked for it alone would, up to connection_reuse of them, then ends.
#ifndef DBFERRY_SERVER_POOL_PROCESS_H
#define DBFERRY_SERVER_POOL_PROCESS_H

#include <optional>

#include "build_settings.h"
#include "connection.h"
#include "event_log.h"
#include "pool_channel.h"
#include "settings.h"
#include "tls_channel.h"

namespace dbferry::gateway {

// Serves first (the connection the process was forked with, if any), then each connection the
// listener hands over control, reporting the status of each one but the last; returns the
// status of the last, or 0 when the process ends idle (told to, the listener gone, or a
// drain). tls is the context of connections that came to a TLS address.
int ServePoolConnections(std::optional<HandedConnection> first, UniqueFd control,
                         const BuildSettings &settings, const Settings &run, const EventLog &log,
                         ConnectionReports reports, const TlsServerContext *tls);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_POOL_PROCESS_H
