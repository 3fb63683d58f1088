// Ctrl-C while a query's rows arrive: a SIGINT handler that only sets a flag, which the row loop
// reads.
#include "interrupt.h"

namespace dbferry::cli {

namespace {

volatile sig_atomic_t got_interrupt = 0;

extern "C" void note_interrupt(int) {
    got_interrupt = 1;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    got_interrupt = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, &saved_);
}

InterruptCatcher::~InterruptCatcher() {
    ::sigaction(SIGINT, &saved_, nullptr);
    got_interrupt = 0;
}

bool InterruptCatcher::interrupted() noexcept {
    return got_interrupt != 0;
}

}  // namespace dbferry::cli
