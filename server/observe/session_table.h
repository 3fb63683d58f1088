// The table of open sessions that the admin endpoint lists: one slot per connection process in
// shared memory mapped by the listener before its first fork. A connection process claims a
// slot when it starts and writes its own slot only; the listener reads every slot without a
// lock (a sequence count tells it to read again a slot caught in the middle of a write) and
// frees the slot of a process that ended without freeing it (killed, say). Beside the slots, an
// index by pid names the slot each process claimed last (a process holds one at a time), so the
// listener finds a process's slot without a scan.
#ifndef DBFERRY_SERVER_SESSION_TABLE_H
#define DBFERRY_SERVER_SESSION_TABLE_H

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbferry::gateway {

// What a connection process is doing, for an operator looking for a stuck session.
enum class SessionState : std::uint8_t {
    kReadingRequest,    // waiting for the client's next request
    kRunningStatement,  // the database runs a statement or a query
    kStreamingRows,     // a result dialogue is under way
    kWaitingForClient,  // the client owes an answer inside the dialogue
};

// The name of a state in the sessions list ("reading request", ...).
std::string_view StateName(SessionState state);

// One session as the listener reads it. Times are seconds.
struct SessionView {
    pid_t pid = 0;
    std::string address;
    std::uint16_t port = 0;
    int build = 0;
    std::string user;      // empty until logged in
    std::string database;  // empty until logged in
    SessionState state = SessionState::kReadingRequest;
    std::uint64_t rows = 0;  // rows sent in the current result dialogue
    double seconds_in_state = 0;
    double age = 0;
};

// A slot. Texts are kept as atomic bytes so that a reader racing a writer reads some bytes,
// never undefined ones; the sequence count then makes it retry. Each slot starts a cache line,
// so the updates of neighbouring connection processes never contend for one.
struct alignas(64) SessionSlot {
    static constexpr std::size_t kTextRoom = 96;  // a word of 90 characters and more
    using Text = std::array<std::atomic<char>, kTextRoom>;

    std::atomic<std::uint32_t> sequence;  // odd while the owner writes
    std::atomic<pid_t> pid;               // 0: free; -pid: being claimed by pid
    Text address;
    std::atomic<std::uint16_t> port;
    std::atomic<int> build;
    Text user;
    Text database;
    std::atomic<std::uint8_t> state;
    std::atomic<std::uint64_t> rows;
    std::atomic<std::int64_t> started_ns;  // CLOCK_MONOTONIC, the same clock in every process
    std::atomic<std::int64_t> state_ns;
};

// What the table keeps in front of its slots, on a cache line of its own.
struct alignas(64) SessionTableHead {
    // One past the highest slot ever claimed. The listener's scans (Snapshot; Forget and Holds
    // for a pid beyond the index) look no further, so they cost what the most connections at
    // once needed rather than the whole table.
    std::atomic<std::size_t> used;
};

class SessionTable;

// A connection process's claim on its slot: updates go to that slot; destruction frees it.
// Empty (every update a no-op) when the table is off or full. Move-only.
class SessionEntry {
  public:
    SessionEntry() = default;
    SessionEntry(SessionEntry &&other) noexcept;
    SessionEntry &operator=(SessionEntry &&other) noexcept;
    SessionEntry(const SessionEntry &) = delete;
    SessionEntry &operator=(const SessionEntry &) = delete;
    ~SessionEntry();

    void LoggedIn(std::string_view user, std::string_view database);
    void State(SessionState state);
    // Sets the row count of the current dialogue (0 at its start).
    void Rows(std::uint64_t rows);

  private:
    friend class SessionTable;
    explicit SessionEntry(SessionSlot *slot) : slot_(slot) {}
    void Release();
    SessionSlot *slot_ = nullptr;
};

// Owner of the shared table; move-only; empty means the table is off.
class SessionTable {
  public:
    SessionTable() = default;
    // Maps a table of `slots` free slots shared with every process forked later; empty when
    // the mapping is refused.
    static SessionTable Create(std::size_t slots);
    SessionTable(SessionTable &&other) noexcept;
    SessionTable &operator=(SessionTable &&other) noexcept;
    SessionTable(const SessionTable &) = delete;
    SessionTable &operator=(const SessionTable &) = delete;
    ~SessionTable();

    explicit operator bool() const { return !slots_.empty(); }

    // In a connection process: claims a free slot for the calling process.
    SessionEntry Claim(std::string_view address, std::uint16_t port, int build) const;
    // In the listener: frees the slot of an ended process if it still holds one. O(1) through
    // the index (a scan only for a pid beyond it: pid_max raised after the table was made).
    void Forget(pid_t pid) const;
    // true when pid holds a slot (the admin endpoint ends only sessions it lists); O(1) as
    // Forget.
    bool Holds(pid_t pid) const;
    // Every claimed slot, each read consistently.
    std::vector<SessionView> Snapshot() const;

  private:
    // One per pid: 1 + the index of the slot that pid claimed last, 0: none. Written by the
    // claiming process before it takes the slot, so even a process killed in the middle of
    // its claim is found; an entry whose slot holds another pid is stale and means none. Plain
    // integers, read and written through std::atomic_ref: zeroed pages are entries already,
    // and stay unbacked until a pid in them claims a slot.
    using SlotOfPid = std::uint32_t;

    SessionTable(SessionTableHead *head, std::span<SessionSlot> slots, std::span<SlotOfPid> slot_of)
        : head_(head), slots_(slots), slot_of_(slot_of) {}
    // The slots up to the highest ever claimed.
    std::span<SessionSlot> Used() const;
    // The slot pid holds or is claiming (nullptr: none); its held value (pid or -pid) in held.
    SessionSlot *SlotOf(pid_t pid, pid_t *held) const;
    std::size_t MappedSize() const;
    void Reset();
    SessionTableHead *head_ = nullptr;
    std::span<SessionSlot> slots_;
    std::span<SlotOfPid> slot_of_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SESSION_TABLE_H
