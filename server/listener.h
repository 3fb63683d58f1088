// The listener: the listening socket, the accept loop, one forked connection process per
// accepted connection, and the collection of ended connection processes.
#ifndef DBFERRY_SERVER_LISTENER_H
#define DBFERRY_SERVER_LISTENER_H

#include <cstdint>

#include "build_settings.h"
#include "event_log.h"
#include "settings.h"

namespace dbferry::gateway {

// Listens on the first address of run.listen (backlog 60, no socket options) and forks a
// connection process for each accepted connection. In the listener it returns only on a
// failure of socket, bind, listen, accept or fork, which it records ("Error of call ...") and
// reports on standard error, with the status 1. In a connection process it returns the status
// the connection ended with.
int RunListener(const BuildSettings &settings, const Settings &run, const EventLog &log);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LISTENER_H
