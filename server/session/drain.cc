// The connection process's drain flag and its signal handler.
#include "drain.h"

#include <signal.h>
#include <sys/socket.h>

namespace dbferry::gateway {
namespace {

volatile sig_atomic_t drain_requested = 0;
volatile sig_atomic_t drain_closed_read = 0;
volatile sig_atomic_t waiting_socket = -1;  // the socket of a read of the next request

void ShutWaitingRead() {
    const int socket = waiting_socket;
    if (socket >= 0 && ::shutdown(socket, SHUT_RD) == 0)
        drain_closed_read = 1;
}

extern "C" void OnDrainSignal(int) {
    // Set before waiting_socket is read, while the WaitingForRequest constructor stores the socket
    // before it reads this flag. Wherever the signal lands between those steps, at least one side
    // sees the other and shuts the read.
    drain_requested = 1;
    ShutWaitingRead();
}

}  // namespace

bool ArrangeDrain() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // With SA_RESTART the signal alone does not break off a blocked recv; the shutdown made in the
    // handler is what wakes it.
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnDrainSignal;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

bool DrainRequested() {
    return drain_requested != 0;
}

bool DrainClosedTheRead() {
    return drain_closed_read != 0;
}

WaitingForRequest::WaitingForRequest(int socket) {
    waiting_socket = socket;
    if (drain_requested != 0)
        ShutWaitingRead();
}

WaitingForRequest::~WaitingForRequest() {
    waiting_socket = -1;
}

}  // namespace dbferry::gateway
