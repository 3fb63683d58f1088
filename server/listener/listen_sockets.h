// The listener's sockets: one listening TCP socket per address of the settings listen and
// tls_listen, with SO_REUSEADDR (a restart never waits for connections of the last run in
// TIME-WAIT), IPv6 ones for IPv6 only, all non-blocking so one event loop serves them all.
#ifndef DBFERRY_SERVER_LISTEN_SOCKETS_H
#define DBFERRY_SERVER_LISTEN_SOCKETS_H

#include <vector>

#include "channel.h"
#include "settings.h"

namespace dbferry::gateway {

struct ListeningSocket {
    ListenAddress address;
    UniqueFd socket;
    bool tls = false;  // an address of tls_listen: its clients speak TLS
};

// Why the sockets could not be opened: the call that failed ("socket", "bind", "listen"), its
// errno, and the address it was for.
struct ListenFailure {
    const char *call = nullptr;
    int error = 0;
    ListenAddress address;
};

// Opens every address of settings.listen, then of settings.tls_listen, with the backlog
// settings.listen_backlog; on a failure
// the sockets opened so far are closed and *failure tells what failed.
std::vector<ListeningSocket> OpenListeningSockets(const Settings &settings, ListenFailure *failure);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LISTEN_SOCKETS_H
