// sd_notify messages of the listener.
#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>

namespace dbferry::gateway {
namespace {

// Reports the listener's state and connection count to the service manager. The three Notify
// functions pass through Send, which records the count it reports. NotifyConnections compares with
// that record to skip repeats, and takes its wording from the draining flag, which stays set once
// NotifyStopping has run.
bool draining = false;
// The largest size_t stands for no message yet, so even a first count of 0 differs.
std::size_t last_count = static_cast<std::size_t>(-1);

// Sends "<head>STATUS=<state>, N connections"; nothing when no service manager listens.
void Send(const char *head, const char *state, std::size_t connections) {
    if (std::getenv("NOTIFY_SOCKET") == nullptr)
        return;
    char message[128];
    std::snprintf(message, sizeof message, "%sSTATUS=%s, %zu connection%s", head, state,
                  connections, connections == 1 ? "" : "s");
    last_count = connections;
    sd_notify(0, message);
}

}  // namespace

void NotifyReady(std::size_t connections) {
    Send("READY=1\n", "Serving", connections);
}

void NotifyConnections(std::size_t connections) {
    if (connections != last_count)
        Send("", draining ? "Draining" : "Serving", connections);
}

void NotifyStopping(std::size_t connections) {
    draining = true;
    Send("STOPPING=1\n", "Draining", connections);
}

}  // namespace dbferry::gateway
