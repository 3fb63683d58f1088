// The shared session table: claims, updates under a sequence count, and consistent reads.
#include "session_table.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace dbferry::gateway {
namespace {

// Pids at most this (the kernel's own bound, PID_MAX_LIMIT on 64-bit systems) are indexed.
constexpr std::size_t kMostPids = 4 * 1024 * 1024;

// How many pids the index covers: every pid below the system's pid_max as it is now.
std::size_t PidsToIndex() {
    // Starts from the upper bound and keeps it when the file is missing, unreadable or holds a
    // value out of range. An index that is too large costs address space; one that is too small
    // makes SlotOf scan for the pids beyond it.
    std::size_t pid_max = kMostPids;
    if (std::FILE *file = std::fopen("/proc/sys/kernel/pid_max", "re")) {
        unsigned long value = 0;
        // A pid_max of 32768 gives an index for pids 0 to 32767.
        if (std::fscanf(file, "%lu", &value) == 1 && value > 0 && value < kMostPids)
            pid_max = value;
        std::fclose(file);
    }
    return pid_max;
}

// The monotonic clock is common to the processes of the machine and does not jump when the time of
// day is set, so a time stored by one process can be subtracted from one taken by another.
std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Cuts the value to leave room for the terminator. Bytes of a longer earlier value may remain
// after it, which Load does not reach. Each byte is an atomic of its own, so a reader in another
// process may load the text while it is being written.
void Store(SessionSlot::Text &text, std::string_view value) {
    const std::size_t size = value.size() < text.size() - 1 ? value.size() : text.size() - 1;
    for (std::size_t i = 0; i < size; ++i)
        text[i].store(value[i], std::memory_order_relaxed);
    text[size].store('\0', std::memory_order_relaxed);
}

// The loop is bounded by the array, so it ends even if no terminator is met. Under a concurrent
// write the result may mix old and new bytes; the sequence check in Read throws such a text away.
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
    // Makes an even count odd, which turns readers back. Objects for the same slot must not
    // overlap: a second one would make the count even in the middle of a write.
    explicit Writing(SessionSlot &slot) : slot_(slot) {
        slot_.sequence.fetch_add(1, std::memory_order_acq_rel);
    }
    // The release order makes the fields written before it visible to a reader that sees the new
    // even count.
    ~Writing() { slot_.sequence.fetch_add(1, std::memory_order_release); }
    // A copy would add to the count once more when destroyed and leave it odd.
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;

  private:
    SessionSlot &slot_;
};

// Reads one slot; false when it is free or kept changing under the reader.
bool Read(const SessionSlot &slot, std::int64_t now, SessionView *view) {
    // The limit keeps a reader from hanging on a slot whose count stays odd, as when its process
    // was killed in the middle of a write. On false, the view may be partly filled and must not be
    // used.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0)
            continue;
        view->pid = slot.pid.load(std::memory_order_acquire);
        // Besides 0 for a free slot, this turns away a negative pid, which marks a slot still
        // being claimed.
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
        // Keeps the relaxed loads above from being moved past the second read of the count;
        // without it the check could pass on fields read too late.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A count of 6 before and 8 after means a whole update ran in between, so everything is
        // read again; 6 both times means the fields belong together.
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
    // Reached when the byte stored in the slot, cast to the enumeration by Read, matches none of
    // the cases.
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

// Clearing the pid is all it takes to free a slot. The texts stay until the next Claim overwrites
// them, and the pid index keeps its entry, which SlotOf checks against the slot's pid.
void SessionEntry::Release() {
    if (slot_ == nullptr)
        return;
    slot_->pid.store(0, std::memory_order_release);
    // Forgetting the slot keeps a later Release, the destructor's for one, from freeing it after
    // another process has claimed it.
    slot_ = nullptr;
}

void SessionEntry::LoggedIn(std::string_view user, std::string_view database) {
    if (slot_ == nullptr)
        return;
    // One write section for both texts, so a reader does not see the new user beside the old
    // database.
    const Writing writing(*slot_);
    Store(slot_->user, user);
    Store(slot_->database, database);
}

void SessionEntry::State(SessionState state) {
    if (slot_ == nullptr)
        return;
    // State and time change together, so the seconds a reader works out belong to the state it
    // shows.
    const Writing writing(*slot_);
    slot_->state.store(static_cast<std::uint8_t>(state), std::memory_order_relaxed);
    slot_->state_ns.store(NowNs(), std::memory_order_relaxed);
}

// A single atomic value cannot be seen half written, so the sequence count is left alone and a row
// update does not send readers back to start again.
void SessionEntry::Rows(std::uint64_t rows) {
    if (slot_ != nullptr)
        slot_->rows.store(rows, std::memory_order_relaxed);
}

SessionTable SessionTable::Create(std::size_t slots) {
    if (slots == 0)
        return SessionTable();
    const std::size_t pids = PidsToIndex();
    // One mapping holds the head, then the slots, then the pid index. MappedSize adds up the same
    // three parts for the unmapping, so the two must change together.
    const std::size_t size =
        sizeof(SessionTableHead) + slots * sizeof(SessionSlot) + pids * sizeof(SlotOfPid);
    // The index may have over four million entries, few of them used. Its pages take memory when
    // first touched, and MAP_NORESERVE asks the kernel not to set aside swap for the rest.
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return SessionTable();
    // The mapping is zeroed: no slot used yet, every slot free, no pid indexed.
    SessionTableHead *head = std::construct_at(static_cast<SessionTableHead *>(memory));
    auto *first =
        reinterpret_cast<SessionSlot *>(static_cast<char *>(memory) + sizeof(SessionTableHead));
    for (std::size_t i = 0; i < slots; ++i)
        std::construct_at(first + i);
    static_assert(std::atomic_ref<SlotOfPid>::is_always_lock_free);
    // The index entries are plain integers, reached through std::atomic_ref, and the mapping's
    // zeros already mean "no slot".
    auto *slot_of = reinterpret_cast<SlotOfPid *>(first + slots);
    return SessionTable(head, std::span<SessionSlot>(first, slots),
                        std::span<SlotOfPid>(slot_of, pids));
}

// Moving a span merely copies it, so the exchanges are what empties the source; its destructor
// then finds no slots and leaves the mapping alone.
SessionTable::SessionTable(SessionTable &&other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      slots_(std::exchange(other.slots_, {})),
      slot_of_(std::exchange(other.slot_of_, {})) {}

SessionTable &SessionTable::operator=(SessionTable &&other) noexcept {
    if (this != &other) {
        Reset();
        head_ = std::exchange(other.head_, nullptr);
        slots_ = std::exchange(other.slots_, {});
        slot_of_ = std::exchange(other.slot_of_, {});
    }
    return *this;
}

std::size_t SessionTable::MappedSize() const {
    return sizeof(SessionTableHead) + slots_.size_bytes() + slot_of_.size_bytes();
}

// The slots from the first up to the highest one claimed so far. The mark is not lowered when a
// slot is freed, so free slots can be among them.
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
    // The order matters: the objects are destroyed while still mapped, and the spans are cleared
    // after munmap because MappedSize reads them. Other processes keep their own mapping.
    std::destroy(slots_.begin(), slots_.end());
    std::destroy_at(head_);
    ::munmap(head_, MappedSize());
    head_ = nullptr;
    slots_ = {};
    slot_of_ = {};
}

SessionEntry SessionTable::Claim(std::string_view address, std::uint16_t port, int build) const {
    const pid_t self = ::getpid();
    // A pid beyond the index gets no entry, and SlotOf finds its slot by scanning instead.
    SlotOfPid *own_entry =
        static_cast<std::size_t>(self) < slot_of_.size() ? &slot_of_[self] : nullptr;
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        SessionSlot &slot = slots_[index];
        // A cheap look first, so that taken slots are passed over without a write to their cache
        // line.
        if (slot.pid.load(std::memory_order_relaxed) != 0)
            continue;
        // Written before the slot is taken, so that a process killed right after taking it can
        // still be found by its pid. If the slot is lost to another process, the next try
        // overwrites the entry. The index is stored plus one because 0 means none: slot 0 is entry
        // 1.
        if (own_entry != nullptr)
            std::atomic_ref(*own_entry)
                .store(static_cast<SlotOfPid>(index + 1), std::memory_order_release);
        // The slot holds the owner's pid negated while it is filled and the pid itself only
        // once it is whole, so no reader ever sees a new pid with the previous owner's texts.
        pid_t expected = 0;
        // Of several processes that saw the slot free, one wins the exchange; the others go on to
        // the next slot.
        if (!slot.pid.compare_exchange_strong(expected, -self, std::memory_order_acq_rel))
            continue;
        std::size_t used = head_->used.load(std::memory_order_relaxed);
        // Raises the mark to cover this slot, without lowering it. With index 4 and a mark of 3 it
        // becomes 5; if another process has meanwhile made it 7, the failed exchange reloads 7 and
        // the loop ends.
        while (used <= index &&
               !head_->used.compare_exchange_weak(used, index + 1, std::memory_order_acq_rel)) {
        }
        const std::int64_t now = NowNs();
        {
            const Writing writing(slot);
            Store(slot.address, address);
            slot.port.store(port, std::memory_order_relaxed);
            slot.build.store(build, std::memory_order_relaxed);
            // No login has happened yet, so the previous owner's names are emptied.
            Store(slot.user, {});
            Store(slot.database, {});
            slot.state.store(static_cast<std::uint8_t>(SessionState::kReadingRequest),
                             std::memory_order_relaxed);
            slot.rows.store(0, std::memory_order_relaxed);
            slot.started_ns.store(now, std::memory_order_relaxed);
            slot.state_ns.store(now, std::memory_order_relaxed);
        }
        // Comes after the write section has closed; the release order lets a reader that sees this
        // pid see the fields filled above.
        slot.pid.store(self, std::memory_order_release);
        return SessionEntry(&slot);
    }
    // Each slot was taken, so the caller gets an empty entry, whose updates do nothing.
    return SessionEntry();
}

// Finds the slot of a pid, including one whose claim is unfinished. held receives the value seen
// in the slot, negative for such a claim, and has meaning when a slot is returned.
SessionSlot *SessionTable::SlotOf(pid_t pid, pid_t *held) const {
    if (pid <= 0)
        return nullptr;
    const auto matches = [pid, held](const SessionSlot &slot) {
        *held = slot.pid.load(std::memory_order_acquire);
        return *held == pid || *held == -pid;
    };
    if (static_cast<std::size_t>(pid) < slot_of_.size()) {
        const SlotOfPid entry = std::atomic_ref(slot_of_[pid]).load(std::memory_order_acquire);
        if (entry == 0 || entry > slots_.size())
            return nullptr;
        SessionSlot &slot = slots_[entry - 1];
        // An index entry outlives the claim that wrote it, and the slot may belong to another
        // process by now, so the pid in the slot decides.
        return matches(slot) ? &slot : nullptr;
    }
    // A plain read of each: only a slot that pid holds is written, so the scan takes no cache
    // line from a connection process that is using its slot.
    for (SessionSlot &slot : Used()) {
        if (matches(slot))
            return &slot;
    }
    return nullptr;
}

void SessionTable::Forget(pid_t pid) const {
    pid_t held = 0;
    if (SessionSlot *slot = SlotOf(pid, &held))
        slot->pid.compare_exchange_strong(held, 0, std::memory_order_acq_rel);
}

// Stricter than SlotOf: a negated pid, whose claim is still being filled, does not count.
bool SessionTable::Holds(pid_t pid) const {
    pid_t held = 0;
    return SlotOf(pid, &held) != nullptr && held == pid;
}

std::vector<SessionView> SessionTable::Snapshot() const {
    std::vector<SessionView> sessions;
    // One time for the whole pass, so the ages of all sessions are measured from the same moment.
    const std::int64_t now = NowNs();
    for (const SessionSlot &slot : Used()) {
        SessionView view;
        if (Read(slot, now, &view))
            sessions.push_back(std::move(view));
    }
    return sessions;
}

}  // namespace dbferry::gateway
