// The record pool: allocation of records, and the chain operations that keep each head's tail
// and count true.
#include "member_list/pool.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace dbferry::member_list {

// Keeps list members as records in chunks, each named by a handle that is its index plus 1, so
// that 0 can mean none. Records link both ways, and a handle to a record in mid-chain stands for
// the list from there on. Tail and count are kept up to date in the head alone, so operations that
// relink records walk back to it with head_of() and then mend it. A new record is allocated before
// links are touched, so a failed allocation leaves the chain whole.
Pool &pool() noexcept {
    static Pool the_pool;
    return the_pool;
}

Handle handle_from(std::string_view bytes) noexcept {
    Handle h = 0;
    std::memcpy(&h, bytes.data(), bytes.size() < sizeof h ? bytes.size() : sizeof h);
    return h;
}

// Fills exactly size bytes: a 2-byte member read into 4 bytes gives its 2 bytes and then 2 zeros,
// and a 5-byte one is cut to 4. With size 0 the buffer is not touched.
void copy_block(std::string_view bytes, void *buffer, std::size_t size) noexcept {
    if (size == 0) {
        return;
    }
    const std::size_t copied = bytes.size() < size ? bytes.size() : size;
    std::memcpy(buffer, bytes.data(), copied);
    std::memset(static_cast<char *>(buffer) + copied, 0, size - copied);
}

// The buffer's size is not known here: the caller must provide room for the text and the NUL added
// after it.
void copy_text(std::string_view bytes, char *buffer) noexcept {
    const std::string_view text = text_of(bytes);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

bool Pool::live(Handle h) const noexcept {
    // The order matters: 0 must be ruled out before h - 1 wraps, and the chunk must exist before
    // at() looks into it.
    return h != 0 && ((h - 1) >> chunk_bits) < chunks_.size() && at(h).in_use;
}

Handle Pool::head_of(Handle h, std::uint32_t &before) const noexcept {
    before = 0;
    while (at(h).prev != 0) {
        h = at(h).prev;
        ++before;
    }
    return h;
}

void Pool::grow() {
    const std::size_t c = chunks_.size();
    if (c == IndexSet::size) {
        throw std::bad_alloc();  // every handle is taken
    }
    chunks_.reserve(c + 1);
    auto chunk = std::make_unique<Chunk>();
    if (c == IndexSet::size - 1) {
        // The last record of the last chunk would have index UINT32_MAX, whose handle wraps to 0.
        chunk->free.erase(chunk_size - 1);
    }
    chunks_.push_back(std::move(chunk));
    chunks_with_room_.insert(static_cast<std::uint32_t>(c));
    lowest_free_ = static_cast<std::uint32_t>(c) << chunk_bits;
}

Handle Pool::allocate(std::string_view bytes, Kind kind) {
    std::string copy(bytes);  // may throw; nothing has changed yet
    if (lowest_free_ == no_free_record) {
        grow();  // may throw; nothing has changed but the capacity
    }
    const std::uint32_t i = lowest_free_;
    const std::uint32_t c = i >> chunk_bits;
    IndexSet &free = chunks_[c]->free;
    free.erase(i & (chunk_size - 1));
    if (!free.empty()) {
        lowest_free_ = c << chunk_bits | free.lowest();
    } else {
        // Every chunk before this one is full too, so the next free record is further on.
        chunks_with_room_.erase(c);
        if (chunks_with_room_.empty()) {
            lowest_free_ = no_free_record;
        } else {
            const std::uint32_t next = chunks_with_room_.lowest();
            lowest_free_ = next << chunk_bits | chunks_[next]->free.lowest();
        }
    }
    // reach_ is one past the highest chunk used since the pool was last empty; shrink_when_empty()
    // keeps chunks by it.
    if (c >= reach_) {
        reach_ = c + 1;
    }
    const Handle h = i + 1;
    Record &r = at(h);
    r.next = r.prev = 0;
    r.tail = h;
    r.count = 1;
    r.in_use = true;
    r.kind = kind;
    r.bytes = std::move(copy);
    ++live_;
    return h;
}

void Pool::free_record(Handle h) noexcept {
    Record &r = at(h);
    r.in_use = false;
    // clear() could leave the string's memory with the free record; the swap gives it back.
    std::string().swap(r.bytes);
    r.prev = r.tail = 0;
    r.count = 0;
    const std::uint32_t i = h - 1;
    IndexSet &free = chunks_[i >> chunk_bits]->free;
    // Tested before the insertion below, since a full chunk returns to chunks_with_room_ when its
    // first record becomes free.
    if (free.empty()) {
        chunks_with_room_.insert(i >> chunk_bits);
    }
    free.insert(i & (chunk_size - 1));
    if (i < lowest_free_) {
        lowest_free_ = i;
    }
    --live_;
}

void Pool::link_after(Handle head, Handle before, Handle added) noexcept {
    const Handle after = at(before).next;
    at(added).next = after;
    at(added).prev = before;
    at(before).next = added;
    if (after != 0) {
        at(after).prev = added;
    } else {
        at(head).tail = added;
    }
    ++at(head).count;
}

// Once nothing is live, drops the chunks beyond those used since the pool was last empty, and
// beyond a fixed limit. With 5 chunks of which the first 2 were used, 2 stay at most. What stays
// is wholly free, so the lowest free index is 0.
void Pool::shrink_when_empty() noexcept {
    if (live_ != 0) {
        return;
    }
    const std::size_t kept = reach_ < kept_chunks_limit ? reach_ : kept_chunks_limit;
    while (chunks_.size() > kept) {
        chunks_with_room_.erase(static_cast<std::uint32_t>(chunks_.size() - 1));
        chunks_.pop_back();
    }
    lowest_free_ = chunks_.empty() ? no_free_record : 0;
    reach_ = 0;
}

Handle Pool::create(std::string_view bytes, Kind kind) {
    changed();
    return allocate(bytes, kind);
}

bool Pool::append(Handle list, std::string_view bytes, Kind kind) {
    changed();
    if (!live(list)) {
        return false;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(list, before);
    if (at(head).count >= INT_MAX) {
        return false;
    }
    link_after(head, at(head).tail, allocate(bytes, kind));
    return true;
}

bool Pool::insert(Handle &list, int position, std::string_view bytes, Kind kind) {
    changed();
    if (list == 0) {
        if (position != 0) {
            return false;
        }
        list = allocate(bytes, kind);
        return true;
    }
    if (!live(list) || position < 0) {
        return false;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(list, before);
    const std::uint32_t count = at(head).count;
    if (static_cast<std::uint32_t>(position) > count - before || count >= INT_MAX) {
        return false;
    }
    const Handle added = allocate(bytes, kind);
    // At position 0 the new record goes before list, which may itself stand in mid-chain; a
    // predecessor of 0 means that list is the head.
    const Handle before_added = position == 0 ? at(list).prev : seek(list, position - 1);
    if (before_added != 0) {
        link_after(head, before_added, added);
    } else {
        // A new head: it takes over the chain's tail and count.
        at(added).next = list;
        at(list).prev = added;
        at(added).tail = at(head).tail;
        at(added).count = count + 1;
    }
    if (position == 0) {
        list = added;
    }
    return true;
}

// The kind is set after the bytes, so a failed allocation leaves the old member as it was. The
// record must be live.
void Pool::assign(Handle record, std::string_view bytes, Kind kind) {
    changed();
    Record &r = at(record);
    r.bytes.assign(bytes.data(), bytes.size());
    r.kind = kind;
}

bool Pool::replace(Handle list, int position, std::string_view bytes, Kind kind) {
    changed();
    const Handle record = seek(list, position);
    if (record == 0) {
        return false;
    }
    assign(record, bytes, kind);
    return true;
}

bool Pool::erase(Handle &list, int position) noexcept {
    changed();
    const Handle victim = seek(list, position);
    if (victim == 0) {
        return false;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(victim, before);
    const Handle prev = at(victim).prev;
    const Handle next = at(victim).next;
    if (prev == 0) {
        // The victim is the head: the record after it inherits the chain's tail and count.
        if (next != 0) {
            at(next).prev = 0;
            at(next).tail = at(victim).tail;
            at(next).count = at(victim).count - 1;
        }
    } else {
        at(prev).next = next;
        if (next != 0) {
            at(next).prev = prev;
        } else {
            at(head).tail = prev;
        }
        --at(head).count;
    }
    // The caller's handle named the freed record, so it moves to the next one, or to 0 if none
    // follows.
    if (position == 0) {
        list = next;
    }
    free_record(victim);
    shrink_when_empty();
    return true;
}

bool Pool::release(Handle list) noexcept {
    changed();
    if (!live(list)) {
        return false;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(list, before);
    const Handle prev = at(list).prev;
    // The records before list stay a chain: releasing from c in a, b, c, d leaves the head a with
    // tail b and count 2.
    if (prev != 0) {
        at(prev).next = 0;
        at(head).tail = prev;
        at(head).count = before;
    }
    for (Handle h = list; h != 0;) {
        const Handle next = at(h).next;
        free_record(h);
        h = next;
    }
    shrink_when_empty();
    return true;
}

bool Pool::swap(Handle list, int first, int second) noexcept {
    changed();
    const Handle a = seek(list, first);
    const Handle b = seek(list, second);
    if (a == 0 || b == 0) {
        return false;
    }
    // The contents change places and the links stay, so a handle kept for either record now names
    // the other's contents.
    std::swap(at(a).bytes, at(b).bytes);
    std::swap(at(a).kind, at(b).kind);
    return true;
}

bool Pool::set_next(Handle record, Handle next) noexcept {
    changed();
    if (!live(record) || (next != 0 && !live(next))) {
        return false;
    }
    const Handle old = at(record).next;
    if (old == next) {
        return true;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(record, before);
    // next must head a chain of its own: a record that follows another would be shared by two
    // chains, and the head of record's own chain would close a cycle.
    if (next != 0 && (at(next).prev != 0 || next == head)) {
        return false;
    }
    // The rest of the old chain becomes a chain of its own, and takes its tail and count from the
    // head before these change below. For a, b, c, d with b linked to a two-record chain x, y,
    // before is 1: c gets tail d and count 4 - 1 - 1 = 2, and a gets tail y and count 1 + 1 + 2 =
    // 4.
    if (old != 0) {
        at(old).prev = 0;
        at(old).tail = at(head).tail;
        at(old).count = at(head).count - before - 1;
    }
    at(record).next = next;
    if (next != 0) {
        at(next).prev = record;
        at(head).tail = at(next).tail;
        at(head).count = before + 1 + at(next).count;
    } else {
        at(head).tail = record;
        at(head).count = before + 1;
    }
    return true;
}

int Pool::length(Handle list) const noexcept {
    if (!live(list)) {
        return 0;
    }
    std::uint32_t before = 0;
    const Handle head = head_of(list, before);
    return static_cast<int>(at(head).count - before);
}

Handle Pool::seek(Handle list, int position) const noexcept {
    if (!live(list) || position < 0) {
        return 0;
    }
    // From the head, the last member is known without a walk.
    if (at(list).prev == 0 && static_cast<std::uint32_t>(position) + 1 == at(list).count) {
        return at(list).tail;
    }
    Handle h = list;
    // A position past the end runs h down to 0, which is the refusal callers test for.
    for (int i = 0; i < position && h != 0; ++i) {
        h = at(h).next;
    }
    return h;
}

Handle Pool::head(Handle list) const noexcept {
    std::uint32_t before = 0;
    return live(list) ? head_of(list, before) : 0;
}

Handle Pool::next(Handle record) const noexcept {
    return live(record) ? at(record).next : 0;
}

// No check is made here, so the record must be live. The view points into the record and goes
// stale when its bytes change or it is freed.
std::string_view Pool::bytes(Handle record) const noexcept {
    return at(record).bytes;
}

}  // namespace dbferry::member_list
