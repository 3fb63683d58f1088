// The failed-login blocking's counts (max_login_failures, login_failure_window,
// login_block_seconds): one table in shared memory that the listener maps before its first
// fork, so connection processes and pool processes all count into the same slots and a block
// holds whichever process the blocked client reaches next.
//
// A client is counted by its address, an IPv6 client by its /64 (one end site's network, what
// a single attacker can take addresses from at will). An address's window opens at its first
// refused login; max_login_failures refusals before the window closes block it for
// login_block_seconds, and its count starts again from zero once the block has begun. A
// successful login changes no count.
//
// Every operation takes the table's lock (a process-shared, robust mutex: a process killed
// while holding it hands it on to the next) for one scan of the slots, never longer: nothing
// calls the database with it held. When every slot is in use, a new address takes the slot of
// the address not blocked whose last refusal is the oldest; when every slot holds a block, the
// block that ends first gives way.
#ifndef DBFERRY_SERVER_LOGIN_FAILURES_H
#define DBFERRY_SERVER_LOGIN_FAILURES_H

#include <pthread.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace dbferry::gateway {

// The unit a client is counted by: its IPv4 address, or the first 64 bits of its IPv6 address.
struct FailureKey {
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;
    friend bool operator==(const FailureKey &, const FailureKey &) = default;
};

// The key of a client address text ("192.0.2.7", "2001:db8::1"); nothing for an empty or
// unreadable text, which is never counted.
//   KeyOf("2001:db8:0:1::5") == KeyOf("2001:db8:0:1:ffff::9")
std::optional<FailureKey> KeyOf(std::string_view address);
// The unit as an operator reads it: "192.0.2.7", "2001:db8:0:1::/64".
std::string KeyText(const FailureKey &key);

// One slot. Plain fields: only ever read or written under the table's lock.
struct FailureSlot {
    FailureKey key;
    bool used = false;
    std::uint32_t failures = 0;       // refusals in the current window
    std::uint32_t blocked_after = 0;  // refusals that started the current block
    std::int64_t window_ns = 0;       // CLOCK_MONOTONIC, the same clock in every process
    std::int64_t last_ns = 0;
    std::int64_t blocked_until_ns = 0;
};

struct FailureTableHead {
    pthread_mutex_t lock;
    std::size_t used = 0;  // one past the highest slot ever used: scans stop there
};

// A block as the admin endpoint lists it.
struct BlockView {
    std::string client;  // KeyText
    std::uint32_t failures = 0;
    double seconds_left = 0;
};

// Owner of the shared table; move-only; empty means the table could not be mapped.
class LoginFailures {
  public:
    LoginFailures() = default;
    // Maps a table of `slots` free slots shared with every process forked later; empty when
    // the mapping is refused (errno tells why).
    static LoginFailures Create(std::size_t slots);
    LoginFailures(LoginFailures &&other) noexcept;
    LoginFailures &operator=(LoginFailures &&other) noexcept;
    LoginFailures(const LoginFailures &) = delete;
    LoginFailures &operator=(const LoginFailures &) = delete;
    ~LoginFailures();

    explicit operator bool() const { return head_ != nullptr; }

    // true when address is blocked now. Always false with max_login_failures = 0.
    bool Blocked(std::string_view address, const Settings &run) const;
    // Counts one refused login of address. When it is the one that blocks the address, the
    // refusals that did (max_login_failures); otherwise 0, also for a refusal that was in
    // flight when another one blocked it. With max_login_failures = 0 nothing is counted.
    std::uint32_t Failed(std::string_view address, const Settings &run) const;
    // The blocks in force now.
    std::vector<BlockView> Blocks() const;

  private:
    LoginFailures(FailureTableHead *head, std::span<FailureSlot> slots)
        : head_(head), slots_(slots) {}
    void Reset();
    FailureTableHead *head_ = nullptr;
    std::span<FailureSlot> slots_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LOGIN_FAILURES_H
