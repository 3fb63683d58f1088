// The shared table of refused logins: keys, the lock, counting, blocking and eviction.
#include "login_failures.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace dbferry::gateway {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The monotonic clock does not jump when the wall clock is set, so such a change neither ends nor
// prolongs a block.
std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Holds the table's lock. A process that died holding it left at worst one slot half
// written, which is still a slot of plain numbers: the lock is marked consistent and used.
class Locked {
  public:
    explicit Locked(FailureTableHead &head) : head_(head) {
        // EOWNERDEAD still means that this caller now holds the lock. Unlocking without marking it
        // consistent would make the mutex unusable for every process.
        if (::pthread_mutex_lock(&head_.lock) == EOWNERDEAD)
            ::pthread_mutex_consistent(&head_.lock);
    }
    ~Locked() { ::pthread_mutex_unlock(&head_.lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

  private:
    FailureTableHead &head_;
};

// A block ends at the very nanosecond it names. A fresh slot holds 0 here and so counts as not
// blocked.
bool IsBlocked(const FailureSlot &slot, std::int64_t now) {
    return slot.blocked_until_ns > now;
}

}  // namespace

std::optional<FailureKey> KeyOf(std::string_view address) {
    // inet_pton needs a null-terminated string, which a string_view does not promise.
    const std::string text(address);
    FailureKey key;
    if (::inet_pton(AF_INET, text.c_str(), key.bytes.data()) == 1)
        return key;
    if (::inet_pton(AF_INET6, text.c_str(), key.bytes.data()) != 1)
        return std::nullopt;
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), key.bytes.begin())) {
        std::copy(key.bytes.begin() + 12, key.bytes.end(), key.bytes.begin());
        std::fill(key.bytes.begin() + 4, key.bytes.end(), 0);
        return key;
    }
    // The lower 64 bits are cleared because keys are compared over all 16 bytes.
    std::fill(key.bytes.begin() + 8, key.bytes.end(), 0);
    key.v6 = true;
    return key;
}

std::string KeyText(const FailureKey &key) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(key.v6 ? AF_INET6 : AF_INET, key.bytes.data(), text, sizeof text);
    return key.v6 ? std::string(text) + "/64" : std::string(text);
}

LoginFailures LoginFailures::Create(std::size_t slots) {
    if (slots == 0)
        return LoginFailures();
    const std::size_t size = sizeof(FailureTableHead) + slots * sizeof(FailureSlot);
    // A shared anonymous mapping is inherited across fork, so parent and children write to the
    // same pages instead of private copies.
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return LoginFailures();
    FailureTableHead *head = std::construct_at(static_cast<FailureTableHead *>(memory));
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // The result is kept until the table object owns the mapping, whose destructor or assignment
    // then unmaps it on failure too.
    const int failed = ::pthread_mutex_init(&head->lock, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    auto *first =
        reinterpret_cast<FailureSlot *>(static_cast<char *>(memory) + sizeof(FailureTableHead));
    for (std::size_t i = 0; i < slots; ++i)
        std::construct_at(first + i);
    LoginFailures table(head, std::span<FailureSlot>(first, slots));
    if (failed != 0) {
        table = LoginFailures();  // unmapped first, so that errno is the mutex's reason
        errno = failed;
        return table;
    }
    return table;
}

LoginFailures::LoginFailures(LoginFailures &&other) noexcept
    : head_(std::exchange(other.head_, nullptr)), slots_(std::exchange(other.slots_, {})) {}

LoginFailures &LoginFailures::operator=(LoginFailures &&other) noexcept {
    if (this != &other) {
        // The mapping held so far is released first, or overwriting the pointers would leak it.
        Reset();
        head_ = std::exchange(other.head_, nullptr);
        slots_ = std::exchange(other.slots_, {});
    }
    return *this;
}

LoginFailures::~LoginFailures() {
    Reset();
}

void LoginFailures::Reset() {
    if (head_ == nullptr)
        return;
    // Only the process that made the table destroys its lock; forked ones merely unmap it,
    // as do all when the mapping goes with their exit.
    std::destroy(slots_.begin(), slots_.end());
    ::munmap(head_, sizeof(FailureTableHead) + slots_.size_bytes());
    // Leaves the object empty, so a second Reset returns early and does not unmap twice.
    head_ = nullptr;
    slots_ = {};
}

bool LoginFailures::Blocked(std::string_view address, const Settings &run) const {
    if (head_ == nullptr || run.max_login_failures == 0)
        return false;
    const std::optional<FailureKey> key = KeyOf(address);
    if (!key)
        return false;
    // The address is parsed before this point, so the lock is held only for the clock and the
    // scan.
    const Locked locked(*head_);
    const std::int64_t now = NowNs();
    for (const FailureSlot &slot : slots_.first(head_->used)) {
        // Failed gives an address a second slot never while its first is in reach of the scan, so
        // the first match settles the answer.
        if (slot.used && slot.key == *key)
            return IsBlocked(slot, now);
    }
    return false;
}

std::uint32_t LoginFailures::Failed(std::string_view address, const Settings &run) const {
    if (head_ == nullptr || run.max_login_failures == 0)
        return 0;
    const std::optional<FailureKey> key = KeyOf(address);
    if (!key)
        return 0;
    const std::int64_t window = run.login_failure_window * kNsPerSecond;
    const Locked locked(*head_);
    // Read with the lock held, so time spent waiting for it counts and the stamps that earlier
    // holders left are not in the future.
    const std::int64_t now = NowNs();
    // A spent slot has no block in force and a window that has run out, so its count no longer
    // matters and another address may take it.
    const auto spent = [&](const FailureSlot &slot) {
        return !IsBlocked(slot, now) && now - slot.window_ns >= window;
    };
    // The address's own slot, else a free or spent one, else the eviction's choice.
    FailureSlot *mine = nullptr;
    FailureSlot *free = nullptr;
    FailureSlot *oldest = nullptr;        // not blocked, oldest last refusal
    FailureSlot *ending_first = nullptr;  // blocked, ends first
    for (FailureSlot &slot : slots_.first(head_->used)) {
        if (slot.used && slot.key == *key) {
            mine = &slot;
            break;
        }
        // The search goes on after a free slot is found, since the address's own slot may lie
        // further on.
        if (free == nullptr && (!slot.used || spent(slot)))
            free = &slot;
        if (!IsBlocked(slot, now)) {
            if (oldest == nullptr || slot.last_ns < oldest->last_ns)
                oldest = &slot;
        } else if (ending_first == nullptr ||
                   slot.blocked_until_ns < ending_first->blocked_until_ns) {
            ending_first = &slot;
        }
    }
    if (mine == nullptr) {
        // The table grows only when no slot in the scanned part can be reused, which keeps later
        // scans short.
        if (free == nullptr && head_->used < slots_.size())
            free = &slots_[head_->used++];
        // One of the three is always set: Create makes no table of zero slots, and in a full one
        // each scanned slot is either blocked or a candidate for oldest.
        mine = free != nullptr ? free : oldest != nullptr ? oldest : ending_first;
        *mine = FailureSlot{};
        mine->key = *key;
        mine->used = true;
    }
    // A refusal that was in flight when the block began adds nothing to it.
    if (IsBlocked(*mine, now))
        return 0;
    // The window is fixed from its first refusal and does not slide. With a limit of 3 and a
    // window of 60 s, refusals at 0, 10 and 65 s do not block: the third opens a new window with a
    // count of 1.
    if (mine->failures == 0 || now - mine->window_ns >= window) {
        mine->failures = 0;
        mine->window_ns = now;
    }
    mine->last_ns = now;
    if (++mine->failures < static_cast<std::uint32_t>(run.max_login_failures))
        return 0;
    // Kept apart from failures, which is cleared below, so that Blocks can still report the
    // number. With a limit of 3, a window of 60 s and a block of 300 s, refusals at 0, 10 and 20 s
    // return 0, 0 and 3, and the block lasts until 320 s.
    mine->blocked_after = mine->failures;
    mine->blocked_until_ns = now + run.login_block_seconds * kNsPerSecond;
    // With a zero count, the first refusal after the block opens a new window even if the old one
    // has not yet run out.
    mine->failures = 0;
    return mine->blocked_after;
}

std::vector<BlockView> LoginFailures::Blocks() const {
    std::vector<BlockView> blocks;
    if (head_ == nullptr)
        return blocks;
    const Locked locked(*head_);
    const std::int64_t now = NowNs();
    for (const FailureSlot &slot : slots_.first(head_->used)) {
        // Ended blocks stay in their slots until reused, so they are filtered out here against one
        // common time.
        if (slot.used && IsBlocked(slot, now)) {
            blocks.push_back({KeyText(slot.key), slot.blocked_after,
                              static_cast<double>(slot.blocked_until_ns - now) / kNsPerSecond});
        }
    }
    return blocks;
}

}  // namespace dbferry::gateway
