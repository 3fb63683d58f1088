// A read-ahead buffer in front of a connection's channel: a receive takes what has arrived, up
// to the buffer's size, so a client's lines (several in one packet, or one cut over several)
// cost one receive call per arrival instead of a peek and a receive per line. Bytes are handed
// out in stream order exactly as the channel would hand them out, so the line and
// length-prefixed framing read the same bytes through it. A request may carry a password: every
// byte is wiped from the buffer as it is handed out, and what was never handed out is wiped when
// the channel closes or ends.
//
//   BufferedChannel buffered(socket_channel);
//   ReadUntil(buffered, line, "\r\n", 5000);   // one receive for "READY\r\nWAIT\r\n" ...
//   ReadUntil(buffered, line, "\r\n", 5000);   // ... and none for the WAIT behind it
#ifndef DBFERRY_SERVER_BUFFERED_CHANNEL_H
#define DBFERRY_SERVER_BUFFERED_CHANNEL_H

#include <array>
#include <cstddef>
#include <string_view>

#include "channel.h"

namespace dbferry::gateway {

class BufferedChannel final : public Channel {
  public:
    // Room for one request of the longest kind and what a client sends behind it.
    static constexpr std::size_t kCapacity = 16 * 1024;

    // Borrows inner, which outlives this channel.
    explicit BufferedChannel(Channel &inner) : inner_(inner) {}
    BufferedChannel(const BufferedChannel &) = delete;
    BufferedChannel &operator=(const BufferedChannel &) = delete;
    ~BufferedChannel() override { Drop(); }

    // From the buffer first; with nothing buffered, one receive of the inner channel (straight
    // into buffer when it asks for the buffer's size or more).
    ssize_t Receive(void *buffer, std::size_t size) override;
    // What is buffered (no call at all), or, with nothing buffered, what one receive brings.
    ssize_t Peek(void *buffer, std::size_t size) override;
    ssize_t Send(const void *buffer, std::size_t size) override {
        return inner_.Send(buffer, size);
    }
    ssize_t SendNow(const void *buffer, std::size_t size) override {
        return inner_.SendNow(buffer, size);
    }
    // Drops (and wipes) what is buffered, then closes the inner channel.
    void Close() override;
    // 1 at once while bytes are buffered.
    int WaitReadable(int timeout_ms) override;

    // true when the bytes already buffered hold terminator within the first limit bytes, or
    // limit bytes at least: a line read with them returns without a receive call.
    bool HoldsLine(std::string_view terminator, std::size_t limit) const;

    // The whole buffer, handed-out bytes and free room included, for the check that no byte
    // of a request stays in it once it was read.
    std::string_view Storage() const { return {bytes_.data(), bytes_.size()}; }

  private:
    // Takes up to size buffered bytes into buffer, wiping them in the buffer.
    std::size_t Take(void *buffer, std::size_t size);
    // Wipes what is buffered and empties the buffer.
    void Drop();
    // With nothing buffered: one receive of the inner channel into the buffer.
    ssize_t Fill();

    Channel &inner_;
    std::array<char, kCapacity> bytes_{};
    std::size_t start_ = 0;  // the first byte not yet handed out
    std::size_t end_ = 0;    // behind the last byte received
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_BUFFERED_CHANNEL_H
