// Receiving with a deadline: a wait for input, as long as the deadline allows, before each
// receive.
#include "deadline_channel.h"

#include <cerrno>
#include <climits>

namespace dbferry::gateway {

bool DeadlineChannel::AwaitInput() {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            expired_ = true;
            errno = ETIMEDOUT;
            return false;
        }
        const int timeout_ms = left.count() < INT_MAX ? static_cast<int>(left.count()) : INT_MAX;
        const int ready = inner_.WaitReadable(timeout_ms);
        if (ready > 0)
            return true;
        // A wait cut short by a signal, or one that woke a little early: wait for what is left.
        if (ready == 0 || errno == EINTR)
            continue;
        return false;
    }
}

ssize_t DeadlineChannel::Receive(void *buffer, std::size_t size) {
    if (!AwaitInput())
        return -1;
    return inner_.Receive(buffer, size);
}

ssize_t DeadlineChannel::Peek(void *buffer, std::size_t size) {
    if (!AwaitInput())
        return -1;
    return inner_.Peek(buffer, size);
}

}  // namespace dbferry::gateway
