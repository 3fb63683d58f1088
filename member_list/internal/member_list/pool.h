// The record pool behind every member list: records live in fixed-size chunks and are named by
// 32-bit handles (index + 1, 0 for none), so a handle fits the 4-byte blocks that trees store.
//
// Each chain of records keeps, in its first record (the head), the chain's last record and its
// number of records. Every operation that links or unlinks records, splicing through set_next
// included, keeps those two true, so appending to a list and counting it cost O(1) from its head
// while a list remains, as callers see it, nothing but its chain of records. Each record also
// knows the record before it, which finds the head from a handle inside a chain.
//
// A new record is always the free record with the lowest handle, so records made one after
// another lie side by side in build order however often records were released before, and a
// walk over a list or a tree built in one go runs through memory in order.
//
// Chunks stay while records are in use. Once none is, the pool keeps the chunks it reached
// since it was last empty, at most kept_chunks_limit of them, and returns the others to the
// system: a program that builds and drops trees of like size over and over finds its chunks
// ready instead of having the system fault them in afresh each time, and the memory of a large
// spell goes back once a smaller spell has emptied the pool. Until then an idle program holds
// the chunks of its last spell, as many as it then needed and no more than the limit.
//
// This header is the internal interface through which the libraries built on member lists
// (arbor and spool, linking the target dbferry_member_list_internal) use the pool directly, for
// speed, instead of going through the C interface member by member. What they rely on:
//
// - One pool per process, pool(), guarded by one non-recursive mutex. Every use holds lock():
//   member_list's C interface takes it per call; arbor (through c_boundary.h) and spool's
//   scanner take it for a whole operation and then call the pool directly. While holding it
//   nothing may call the C interface of member_list (or arbor): that would wait for this lock.
// - A handle is the 32-bit index + 1 of a record, 0 for none, and names the same record until
//   that record is released; handle_bytes and handle_from are the 4-byte form that trees store
//   in block members.
// - A list is nothing but its chain of records: next() walks the members in order from any
//   record of the list, so a record inside a list is the rest of the list from there on.
// - bytes() of a live record stays valid until that record is changed or released; a member's
//   text is text_of(bytes), its bytes up to the first NUL, as the C interface reads it.
// - generation() advances at the start of every member that may change a list, failing calls
//   included, so a caller that reads the same count later knows that nothing it saw under the
//   lock has changed (spool's scanner snapshot).
// - A throwing member leaves the pool as it was; the C boundaries catch and report failure.
#ifndef DBFERRY_MEMBER_LIST_POOL_H
#define DBFERRY_MEMBER_LIST_POOL_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "member_list/index_set.h"

namespace dbferry::member_list {

using Handle = std::uint32_t;

enum class Kind : std::uint8_t { text, block };

class Pool {
  public:
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // True when h names a record that is in use.
    [[nodiscard]] bool live(Handle h) const noexcept;

    // The members below throw std::bad_alloc when memory or handles run out; the pool is then
    // as it was before the call. Each returns false for a bad handle or position.

    // A new one-member list.
    [[nodiscard]] Handle create(std::string_view bytes, Kind kind);
    bool append(Handle list, std::string_view bytes, Kind kind);
    bool insert(Handle &list, int position, std::string_view bytes, Kind kind);
    bool replace(Handle list, int position, std::string_view bytes, Kind kind);
    // Replaces the contents of one record.
    void assign(Handle record, std::string_view bytes, Kind kind);

    // These never throw.
    bool erase(Handle &list, int position) noexcept;
    bool release(Handle list) noexcept;
    bool swap(Handle list, int first, int second) noexcept;
    bool set_next(Handle record, Handle next) noexcept;

    // Number of members from list on; 0 for a bad handle.
    [[nodiscard]] int length(Handle list) const noexcept;
    // Record of member position; 0 when none.
    [[nodiscard]] Handle seek(Handle list, int position) const noexcept;
    // First record of the chain that list belongs to; 0 for a bad handle.
    [[nodiscard]] Handle head(Handle list) const noexcept;
    // Record following record; 0 at the end or for a bad handle.
    [[nodiscard]] Handle next(Handle record) const noexcept;
    // The bytes a live record holds (valid until the record changes or goes).
    [[nodiscard]] std::string_view bytes(Handle record) const noexcept;

    // A count that every member able to change a list (create, append, insert, replace, assign,
    // erase, release, swap, set_next) advances as it begins, failing calls included. A caller
    // that remembers what it read of the lists under the lock can tell without the lock that
    // none of them has changed since: the count reads (with acquire ordering) as it did then.
    [[nodiscard]] std::uint64_t generation() const noexcept {
        return generation_.load(std::memory_order_acquire);
    }

    // Number of records in use, for tests and benchmarks.
    [[nodiscard]] std::uint32_t records_in_use() const noexcept { return live_; }

  private:
    struct Record {
        Handle next = 0;
        Handle prev = 0;
        Handle tail = 0;          // last record of the chain; kept in the head only
        std::uint32_t count = 0;  // records in the chain; kept in the head only
        bool in_use = false;
        Kind kind = Kind::text;
        std::string bytes;
    };

    static constexpr unsigned chunk_bits = 16;
    static constexpr std::uint32_t chunk_size = 1u << chunk_bits;
    static_assert(chunk_size == IndexSet::size && (UINT32_MAX >> chunk_bits) < IndexSet::size);
    // Most chunks kept once no record is in use: 4 Mi records, some 225 MiB, enough for a tree
    // of about 1.4 million nodes (three records each).
    static constexpr std::size_t kept_chunks_limit = 64;
    static constexpr std::uint32_t no_free_record = UINT32_MAX;

    struct Chunk {
        std::array<Record, chunk_size> records;
        IndexSet free{true};  // offsets of the records not in use
    };

    void changed() noexcept { generation_.fetch_add(1, std::memory_order_release); }
    // The record a live or once-handed-out handle names. Inline: every list step goes through
    // it, and a call per record costs more than the two lookups.
    Record &at(Handle h) noexcept {
        const std::uint32_t i = h - 1;
        return chunks_[i >> chunk_bits]->records[i & (chunk_size - 1)];
    }
    const Record &at(Handle h) const noexcept {
        const std::uint32_t i = h - 1;
        return chunks_[i >> chunk_bits]->records[i & (chunk_size - 1)];
    }
    // The chain's head seen from h, and how many records stand before h.
    Handle head_of(Handle h, std::uint32_t &before) const noexcept;
    Handle allocate(std::string_view bytes, Kind kind);
    // Links the lone record added into head's chain right after its record before.
    void link_after(Handle head, Handle before, Handle added) noexcept;
    // Adds a chunk whose records are all free.
    void grow();
    void free_record(Handle h) noexcept;
    // Once no record is in use, returns to the system the chunks beyond those the pool reached
    // since it was last empty (and beyond kept_chunks_limit).
    void shrink_when_empty() noexcept;

    std::vector<std::unique_ptr<Chunk>> chunks_;
    IndexSet chunks_with_room_{false};  // chunks with a free record
    // Index of the record the next allocation takes, the lowest free one (or no_free_record),
    // kept ready so that an allocation starts on the record at once and seeks the next after.
    std::uint32_t lowest_free_ = no_free_record;
    std::size_t reach_ = 0;  // chunks used since the pool was last empty
    std::uint32_t live_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::mutex mutex_;
};

// The process-wide pool.
Pool &pool() noexcept;

// Encodes a handle as the 4 raw bytes stored in a block member, and reads it back (zeros stand
// in for missing bytes, as a block read of size 4 gives them).
inline std::string_view handle_bytes(const Handle &h) noexcept {
    return {reinterpret_cast<const char *>(&h), sizeof h};
}
Handle handle_from(std::string_view bytes) noexcept;

// A read of a member as a block: the first size bytes of bytes into buffer, zeros standing in
// for bytes past their end.
void copy_block(std::string_view bytes, void *buffer, std::size_t size) noexcept;
// A read of a member as a text: its bytes up to the first NUL among them, and a NUL, into
// buffer.
void copy_text(std::string_view bytes, char *buffer) noexcept;

// The text of a member: its bytes up to the first NUL among them.
inline std::string_view text_of(std::string_view bytes) noexcept {
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace dbferry::member_list

#endif  // DBFERRY_MEMBER_LIST_POOL_H
