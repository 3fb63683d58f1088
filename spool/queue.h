// Byte queues: a ring of `length` bytes behind a packed 13-byte header, in one heap block whose
// address is the handle. The ordinary add overwrites the oldest byte of a full queue, so a queue
// also serves as a sliding window over a stream (the scanner's windows).
#ifndef DBFERRY_SPOOL_QUEUE_H
#define DBFERRY_SPOOL_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "heap_block.h"

namespace dbferry::spool {

inline constexpr std::size_t kQueueHeaderSize = 13;

// The header fields of a queue block, as stored at bytes 0, 4, 8 and 12.
struct QueueHeader {
    std::int32_t read_pos;
    std::int32_t write_pos;
    std::int32_t length;
    std::int8_t full;
};

namespace detail {
inline constexpr std::size_t kReadPosAt = 0;
inline constexpr std::size_t kWritePosAt = 4;
inline constexpr std::size_t kLengthAt = 8;
inline constexpr std::size_t kFullAt = 12;
}  // namespace detail

inline QueueHeader load_queue_header(const char *block) noexcept {
    return QueueHeader{detail::load_i32(block + detail::kReadPosAt),
                       detail::load_i32(block + detail::kWritePosAt),
                       detail::load_i32(block + detail::kLengthAt),
                       static_cast<std::int8_t>(block[detail::kFullAt])};
}

inline void store_queue_header(char *block, const QueueHeader &header) noexcept {
    detail::store_i32(block + detail::kReadPosAt, header.read_pos);
    detail::store_i32(block + detail::kWritePosAt, header.write_pos);
    detail::store_i32(block + detail::kLengthAt, header.length);
    block[detail::kFullAt] = static_cast<char>(header.full);
}

// Index of the oldest byte held: read_pos, or the slot before it while the queue is full.
inline std::int32_t oldest_index(const QueueHeader &h) noexcept {
    if (h.full == 0) {
        return h.read_pos;
    }
    return h.read_pos == 0 ? h.length - 1 : h.read_pos - 1;
}

// The bytes a queue holds, oldest first, as at most two runs of its ring: `older` runs from the
// oldest byte towards the end of the ring, `newer` from the ring's start when the bytes wrap.
// They point into the block and stay valid until the queue is next changed.
struct QueueContents {
    std::string_view older;
    std::string_view newer;

    std::size_t size() const noexcept { return older.size() + newer.size(); }
    // Byte i of the contents, oldest first; i < size().
    char operator[](std::size_t i) const noexcept {
        return i < older.size() ? older[i] : newer[i - older.size()];
    }
    // Copies bytes [from, from + count) of the contents to out; the range must lie inside.
    void copy(std::size_t from, std::size_t count, char *out) const noexcept;
};

// A new queue with an empty ring; an empty owner when length is below 1 or the heap refuses.
detail::BlockOwner create_queue(int length) noexcept;

// Stores the byte, dropping the oldest one when the queue is full. Inline: the scanner adds
// every character of its stream to two windows.
inline void add_to_queue(char *block, char byte) noexcept {
    QueueHeader h = load_queue_header(block);
    block[kQueueHeaderSize + static_cast<std::size_t>(h.write_pos)] = byte;
    if (++h.write_pos == h.length) {
        h.write_pos = 0;
    }
    // Reaching read_pos means the ring is now full: read_pos steps past the oldest byte, which
    // stays readable at read_pos - 1 until the next add overwrites it.
    if (h.write_pos == h.read_pos) {
        if (++h.read_pos == h.length) {
            h.read_pos = 0;
        }
        h.full = 1;
    }
    store_queue_header(block, h);
}
// 1 when the queue is full (nothing changes), else stores the byte and gives 0.
int add_to_queue_no_erase(char *block, char byte) noexcept;
// Adds bytes with add_to_queue_no_erase until the first refusal; the number stored.
int add_array_no_erase(char *block, const char *data, int n) noexcept;

// What the reading operations see: -2 when length is 0 or less, -1 when the queue is empty
// (read_pos equals write_pos, tested before `full`), else 0 with the bytes held in `contents`.
inline int read_contents(const char *block, QueueContents &contents) noexcept {
    const QueueHeader h = load_queue_header(block);
    if (h.length <= 0) {
        return -2;
    }
    if (h.read_pos == h.write_pos) {
        return -1;
    }
    // From the oldest byte forward to write_pos, wrapping at the end of the ring. A full
    // queue's oldest byte sits at write_pos itself, so the walk covers the whole ring.
    const char *ring = block + kQueueHeaderSize;
    const std::size_t oldest = static_cast<std::size_t>(oldest_index(h));
    const std::size_t write = static_cast<std::size_t>(h.write_pos);
    if (oldest < write) {
        contents.older = std::string_view(ring + oldest, write - oldest);
        contents.newer = std::string_view();
    } else {
        contents.older =
            std::string_view(ring + oldest, static_cast<std::size_t>(h.length) - oldest);
        contents.newer = std::string_view(ring, write);
    }
    return 0;
}

// Whether the bytes hold a NUL. Words at a time for the short runs the scanner asks about on
// every character; memchr for longer ones.
inline bool holds_nul(const char *bytes, std::size_t n) noexcept {
    constexpr std::size_t kWordLimit = 32;
    if (n > kWordLimit) {
        return std::memchr(bytes, '\0', n) != nullptr;
    }
    constexpr std::uint64_t kLow = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= n; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (((word - kLow) & ~word & kHigh) != 0) {
            return true;
        }
    }
    for (; i < n; ++i) {
        if (bytes[i] == '\0') {
            return true;
        }
    }
    return false;
}

// Whether the queue is full, with a ring of two or more bytes and no NUL among them: after one
// more add_to_queue it reads as the whole ring, NUL-free, ending with the byte added.
inline bool full_without_nul(const char *block) noexcept {
    const QueueHeader h = load_queue_header(block);
    if (h.full == 0 || h.length < 2) {
        return false;
    }
    // A full queue's read_pos is one past write_pos (see add_to_queue).
    const std::int32_t after_write = h.write_pos + 1 == h.length ? 0 : h.write_pos + 1;
    return h.read_pos == after_write &&
           !holds_nul(block + kQueueHeaderSize, static_cast<std::size_t>(h.length));
}

// Takes the oldest byte: -2, -1 as read_contents, else 0.
int take_from_queue(char *block, char &byte) noexcept;
// Takes up to n bytes into buffer, oldest first, with a NUL after them when the queue runs dry
// first; the number taken.
int take_array_from_queue(char *block, char *buffer, int n) noexcept;
// Takes every byte into buffer, oldest first, and ends it with a NUL.
void take_string_from_queue(char *block, char *buffer) noexcept;
// Copies at most `limit` bytes (all of them for a negative limit), oldest first, and a NUL;
// -2, -1 as read_contents (buffer untouched), else 0.
int look_in_queue(const char *block, char *buffer, int limit) noexcept;

// Header field by code: 0 read_pos, 1 write_pos, 2 length, 3 or more full, negative length.
int queue_parameter(const char *block, int code) noexcept;

}  // namespace dbferry::spool

#endif
