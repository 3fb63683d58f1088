// The listener's signals, turned into events of its event loop: each handler notes its signal
// and writes a byte to a pipe that the loop watches (the self-pipe), so nothing but that runs
// in a handler. SIGCHLD: a child ended (those with a pidfd or a pool process's control socket
// are collected by it, the others then: child_watch.h); SIGTERM, SIGINT: stop (drain); SIGHUP:
// re-read the settings file (handled only when there is one; otherwise it keeps its default).
#ifndef DBFERRY_SERVER_LISTENER_SIGNALS_H
#define DBFERRY_SERVER_LISTENER_SIGNALS_H

#include "build_settings.h"

namespace dbferry::gateway {

struct PendingSignals {
    bool child_ended = false;
    int stops = 0;        // SIGTERM and SIGINT since the last look
    int stop_signal = 0;  // the last of them
    bool reload = false;
};

// Opens the pipe and installs the handlers. Returns null, or the call that failed ("pipe" or
// "sigaction") with errno set.
const char *ArrangeListenerSignals(bool handle_reload);

// The descriptor its event set watches; readable when a signal has arrived.
int ListenerSignalFd();

// Empties the pipe and returns what arrived since the last call.
PendingSignals TakePendingSignals();

// In a new connection process: closes the pipe and gives the signals the dispositions of a
// connection process of this build (SIGCHLD collected by Chi or ignored, SIGHUP default).
[[nodiscard]] bool ResetSignalsInConnectionProcess(const BuildSettings &settings);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LISTENER_SIGNALS_H
