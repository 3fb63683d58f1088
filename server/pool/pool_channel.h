// The control socket between the listener and one connection process of its pool: a Unix
// socket pair of sequenced packets, made at the fork. The listener hands an accepted
// connection over it (the descriptor goes along as SCM_RIGHTS) or tells the process to end;
// the process reports over it how each connection it served ended, in place of the exit status
// a one-connection process would have ended with.
//
//   listener                              connection process
//   HandConnection(control, fd, peer) ->  ReceiveConnection(control) (serves it)
//   ReadReport(control)               <-  ReportEnded(control, status)
//   TellToEnd(control)                ->  ReceiveConnection(control) gives nullopt: it ends
#ifndef DBFERRY_SERVER_POOL_CHANNEL_H
#define DBFERRY_SERVER_POOL_CHANNEL_H

#include <sys/socket.h>

#include <optional>

#include "channel.h"

namespace dbferry::gateway {

// A connection handed to a pool process: the descriptor and what the listener knew of it.
struct HandedConnection {
    UniqueFd connection;
    sockaddr_storage peer{};
    bool tls = false;  // it came to a TLS address
};

// Makes a pair of connected control sockets (close-on-exec): [0] for the listener, [1] for
// the connection process. false (errno set) when the system refuses.
bool MakeControlPair(UniqueFd (&ends)[2]);

// In the listener: hands connection (a copy of the descriptor goes along) with its peer's
// address to the process at the other end; false when that process is gone.
bool HandConnection(int control, int connection, const sockaddr_storage &peer, bool tls);
// In the listener: tells the process at the other end to end (nothing when it is gone).
void TellToEnd(int control);
// In the listener: the exit status of a connection the process reports ended; nullopt when
// nothing is there to read (without blocking) or the process is gone.
std::optional<int> ReadReport(int control);

// In a connection process: waits for the next connection; nullopt when the listener told the
// process to end, closed its end, or the read was shut (a drain).
std::optional<HandedConnection> ReceiveConnection(int control);
// In a connection process: reports that a connection ended with status; false when the
// listener is gone.
bool ReportEnded(int control, int status);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_POOL_CHANNEL_H
