// The self-pipe of the listener's signals.
#include "listener_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "gateway.h"

namespace dbferry::gateway {
namespace {

// Turns asynchronous signals into state the event loop reads at its own pace. The handler sets
// flags and writes a wake-up byte; TakePendingSignals later drains the bytes, then copies and
// clears the flags. The meaning is in the flags alone, so several signals may fold into one look.
int pipe_read = -1;
int pipe_write = -1;
volatile sig_atomic_t child_ended = 0;
volatile sig_atomic_t stops = 0;
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t reload = 0;

extern "C" void OnListenerSignal(int number) {
    // The write below may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    switch (number) {
        case SIGCHLD:
            child_ended = 1;
            break;
        case SIGHUP:
            reload = 1;
            break;
        default:
            stops = stops + 1;
            stop_signal = number;
            break;
    }
    const char byte = 0;
    // A full pipe already wakes the loop; the byte may be dropped then.
    (void)!::write(pipe_write, &byte, 1);
    errno = saved;
}

bool Handle(int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    action.sa_handler = handler;
    return sigaction(number, &action, nullptr) == 0;
}

}  // namespace

const char *ArrangeListenerSignals(bool handle_reload) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return "pipe";
    // Set before any handler is installed, because the handler writes to pipe_write.
    pipe_read = ends[0];
    pipe_write = ends[1];
    const bool handled = Handle(SIGCHLD, OnListenerSignal, SA_RESTART | SA_NOCLDSTOP) &&
                         Handle(SIGTERM, OnListenerSignal, SA_RESTART) &&
                         Handle(SIGINT, OnListenerSignal, SA_RESTART) &&
                         (!handle_reload || Handle(SIGHUP, OnListenerSignal, SA_RESTART));
    return handled ? nullptr : "sigaction";
}

int ListenerSignalFd() {
    return pipe_read;
}

PendingSignals TakePendingSignals() {
    char bytes[64];
    // Drained before the flags are taken: a signal landing in between costs at most an empty
    // wake-up, while the reverse order could swallow the byte of a flag not yet taken.
    while (::read(pipe_read, bytes, sizeof bytes) > 0) {
    }
    // Each flag is taken with the signals blocked, so none arriving meanwhile is lost.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    // stop_signal is not cleared below, so it is news only when stops is above 0.
    PendingSignals pending{child_ended != 0, stops, stop_signal, reload != 0};
    child_ended = 0;
    stops = 0;
    reload = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return pending;
}

bool ResetSignalsInConnectionProcess(const BuildSettings &settings) {
    ::close(pipe_read);
    ::close(pipe_write);
    pipe_read = pipe_write = -1;
    // The dispositions connection processes of each build have always had.
    return Handle(SIGCHLD, settings.installs_chi ? Chi : SIG_IGN, SA_RESTART) &&
           Handle(SIGHUP, SIG_DFL, 0);
}

}  // namespace dbferry::gateway
