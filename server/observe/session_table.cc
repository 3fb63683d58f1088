// The shared session table: claims, updates under a sequence count, and consistent reads.
#include "session_table.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace dbferry::gateway {
namespace {

std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Store(SessionSlot::Text &text, std::string_view value) {
    const std::size_t size = value.size() < text.size() - 1 ? value.size() : text.size() - 1;
    for (std::size_t i = 0; i < size; ++i)
        text[i].store(value[i], std::memory_order_relaxed);
    text[size].store('\0', std::memory_order_relaxed);
}

std::string Load(const SessionSlot::Text &text) {
    std::string value;
    for (const std::atomic<char> &byte : text) {
        const char c = byte.load(std::memory_order_relaxed);
        if (c == '\0')
            break;
        value.push_back(c);
    }
    return value;
}

// The writer's side of the sequence count: odd while the slot is being written.
class Writing {
  public:
    explicit Writing(SessionSlot &slot) : slot_(slot) {
        slot_.sequence.fetch_add(1, std::memory_order_acq_rel);
    }
    ~Writing() { slot_.sequence.fetch_add(1, std::memory_order_release); }
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;

  private:
    SessionSlot &slot_;
};

// Reads one slot; false when it is free or kept changing under the reader.
bool Read(const SessionSlot &slot, std::int64_t now, SessionView *view) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        view->pid = slot.pid.load(std::memory_order_acquire);
        if (view->pid <= 0)
            return false;
        view->address = Load(slot.address);
        view->port = slot.port.load(std::memory_order_relaxed);
        view->build = slot.build.load(std::memory_order_relaxed);
        view->user = Load(slot.user);
        view->database = Load(slot.database);
        view->state = static_cast<SessionState>(slot.state.load(std::memory_order_relaxed));
        view->rows = slot.rows.load(std::memory_order_relaxed);
        const std::int64_t started = slot.started_ns.load(std::memory_order_relaxed);
        const std::int64_t since = slot.state_ns.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        view->age = static_cast<double>(now - started) / 1e9;
        view->seconds_in_state = static_cast<double>(now - since) / 1e9;
        return true;
    }
    return false;
}

}  // namespace

std::string_view StateName(SessionState state) {
    switch (state) {
        case SessionState::kReadingRequest:
            return "reading request";
        case SessionState::kRunningStatement:
            return "running statement";
        case SessionState::kStreamingRows:
            return "streaming rows";
        case SessionState::kWaitingForClient:
            return "waiting for the client";
    }
    return "unknown";
}

SessionEntry::SessionEntry(SessionEntry &&other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)) {}

SessionEntry &SessionEntry::operator=(SessionEntry &&other) noexcept {
    if (this != &other) {
        Release();
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

SessionEntry::~SessionEntry() {
    Release();
}

void SessionEntry::Release() {
    if (slot_ == nullptr)
        return;
    slot_->pid.store(0, std::memory_order_release);
    slot_ = nullptr;
}

void SessionEntry::LoggedIn(std::string_view user, std::string_view database) {
    if (slot_ == nullptr)
        return;
    const Writing writing(*slot_);
    Store(slot_->user, user);
    Store(slot_->database, database);
}

void SessionEntry::State(SessionState state) {
    if (slot_ == nullptr)
        return;
    const Writing writing(*slot_);
    slot_->state.store(static_cast<std::uint8_t>(state), std::memory_order_relaxed);
    slot_->state_ns.store(NowNs(), std::memory_order_relaxed);
}

void SessionEntry::Rows(std::uint64_t rows) {
    if (slot_ != nullptr)
        slot_->rows.store(rows, std::memory_order_relaxed);
}

SessionTable SessionTable::Create(std::size_t slots) {
    if (slots == 0)
        return SessionTable();
    const std::size_t size = sizeof(SessionTableHead) + slots * sizeof(SessionSlot);
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return SessionTable();
    // The mapping is zeroed: no slot used yet, every slot free.
    SessionTableHead *head = std::construct_at(static_cast<SessionTableHead *>(memory));
    auto *first =
        reinterpret_cast<SessionSlot *>(static_cast<char *>(memory) + sizeof(SessionTableHead));
    for (std::size_t i = 0; i < slots; ++i)
        std::construct_at(first + i);
    return SessionTable(head, std::span<SessionSlot>(first, slots));
}

SessionTable::SessionTable(SessionTable &&other) noexcept
    : head_(std::exchange(other.head_, nullptr)), slots_(std::exchange(other.slots_, {})) {}

SessionTable &SessionTable::operator=(SessionTable &&other) noexcept {
    if (this != &other) {
        Reset();
        head_ = std::exchange(other.head_, nullptr);
        slots_ = std::exchange(other.slots_, {});
    }
    return *this;
}

std::span<SessionSlot> SessionTable::Used() const {
    if (head_ == nullptr)
        return {};
    const std::size_t used = head_->used.load(std::memory_order_acquire);
    return slots_.first(used < slots_.size() ? used : slots_.size());
}

SessionTable::~SessionTable() {
    Reset();
}

void SessionTable::Reset() {
    if (slots_.empty())
        return;
    std::destroy(slots_.begin(), slots_.end());
    std::destroy_at(head_);
    ::munmap(head_, sizeof(SessionTableHead) + slots_.size_bytes());
    head_ = nullptr;
    slots_ = {};
}

SessionEntry SessionTable::Claim(std::string_view address, std::uint16_t port, int build) const {
    const pid_t self = ::getpid();
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        SessionSlot &slot = slots_[index];
        // The slot holds the owner's pid negated while it is filled and the pid itself only
        // once it is whole, so no reader ever sees a new pid with the previous owner's texts.
        pid_t expected = 0;
        if (!slot.pid.compare_exchange_strong(expected, -self, std::memory_order_acq_rel))
            continue;
        std::size_t used = head_->used.load(std::memory_order_relaxed);
        while (used <= index &&
               !head_->used.compare_exchange_weak(used, index + 1, std::memory_order_acq_rel)) {
        }
        const std::int64_t now = NowNs();
        {
            const Writing writing(slot);
            Store(slot.address, address);
            slot.port.store(port, std::memory_order_relaxed);
            slot.build.store(build, std::memory_order_relaxed);
            Store(slot.user, {});
            Store(slot.database, {});
            slot.state.store(static_cast<std::uint8_t>(SessionState::kReadingRequest),
                             std::memory_order_relaxed);
            slot.rows.store(0, std::memory_order_relaxed);
            slot.started_ns.store(now, std::memory_order_relaxed);
            slot.state_ns.store(now, std::memory_order_relaxed);
        }
        slot.pid.store(self, std::memory_order_release);
        return SessionEntry(&slot);
    }
    return SessionEntry();
}

void SessionTable::Forget(pid_t pid) const {
    // A plain read first: only a slot that pid holds is written, so the scan takes no cache
    // line from a connection process that is using its slot.
    for (SessionSlot &slot : Used()) {
        pid_t held = slot.pid.load(std::memory_order_relaxed);
        if (held == pid || held == -pid)
            slot.pid.compare_exchange_strong(held, 0, std::memory_order_acq_rel);
    }
}

bool SessionTable::Holds(pid_t pid) const {
    if (pid <= 0)
        return false;
    for (const SessionSlot &slot : Used()) {
        if (slot.pid.load(std::memory_order_acquire) == pid)
            return true;
    }
    return false;
}

std::vector<SessionView> SessionTable::Snapshot() const {
    std::vector<SessionView> sessions;
    const std::int64_t now = NowNs();
    for (const SessionSlot &slot : Used()) {
        SessionView view;
        if (Read(slot, now, &view))
            sessions.push_back(std::move(view));
    }
    return sessions;
}

}  // namespace dbferry::gateway
