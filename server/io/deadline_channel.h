// A channel whose receives end at a deadline: each receive first waits for input until the
// deadline, so a peer that sends nothing, or a line in pieces too slowly, cannot hold a reader
// past it. Sends and the close go through unchanged.
//
//   DeadlineChannel timed(channel, std::chrono::steady_clock::now() + std::chrono::seconds(5));
//   if (ReadUntil(timed, buffer, "\r\n", limit) <= 0 && timed.expired()) { /* time-out */ }
#ifndef DBFERRY_SERVER_DEADLINE_CHANNEL_H
#define DBFERRY_SERVER_DEADLINE_CHANNEL_H

#include <chrono>

#include "channel.h"

namespace dbferry::gateway {

class DeadlineChannel final : public Channel {
  public:
    using Clock = std::chrono::steady_clock;
    // Borrows inner, which outlives this channel.
    DeadlineChannel(Channel &inner, Clock::time_point deadline)
        : inner_(inner), deadline_(deadline) {}

    // Past the deadline with nothing to read: -1 with errno ETIMEDOUT, and expired() is true.
    ssize_t Receive(void *buffer, std::size_t size) override;
    ssize_t Peek(void *buffer, std::size_t size) override;
    ssize_t Send(const void *buffer, std::size_t size) override {
        return inner_.Send(buffer, size);
    }
    ssize_t SendNow(const void *buffer, std::size_t size) override {
        return inner_.SendNow(buffer, size);
    }
    void Close() override { inner_.Close(); }
    int WaitReadable(int timeout_ms) override { return inner_.WaitReadable(timeout_ms); }

    // true once a receive gave up because the deadline had passed.
    bool expired() const { return expired_; }

  private:
    // true when input is there before the deadline; false (errno set) when not.
    bool AwaitInput();

    Channel &inner_;
    Clock::time_point deadline_;
    bool expired_ = false;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DEADLINE_CHANNEL_H
