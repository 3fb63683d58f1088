// The listener's messages to the service manager (sd_notify): READY=1 once it listens,
// STOPPING=1 when it drains, and a STATUS= line with the number of connection processes.
// Without NOTIFY_SOCKET in the environment each call does nothing.
#ifndef DBFERRY_SERVER_SERVICE_NOTIFY_H
#define DBFERRY_SERVER_SERVICE_NOTIFY_H

#include <cstddef>

namespace dbferry::gateway {

// "READY=1" and "STATUS=Serving, N connections".
void NotifyReady(std::size_t connections);
// "STATUS=Serving, N connections", when N has changed since the last message.
void NotifyConnections(std::size_t connections);
// "STOPPING=1" and "STATUS=Draining, N connections".
void NotifyStopping(std::size_t connections);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SERVICE_NOTIFY_H
