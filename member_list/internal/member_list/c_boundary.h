// The pieces of a C boundary over the record pool, shared by member_list's own C interface and
// by the libraries built on the pool (arbor): every call runs under the pool lock and no
// exception leaves it, C arguments become views, and records are read into C buffers.
#ifndef DBFERRY_MEMBER_LIST_C_BOUNDARY_H
#define DBFERRY_MEMBER_LIST_C_BOUNDARY_H

#include <cstring>
#include <string_view>

#include "member_list/pool.h"

namespace dbferry::member_list {

// Runs body(pool) under the pool lock; any exception (running out of memory above all) gives
// failure instead.
template <typename Result, typename Body>
Result locked(Result failure, Body &&body) noexcept {
    try {
        auto guard = pool().lock();
        return body(pool());
    } catch (...) {
        return failure;
    }
}

// A C text as a view; a null text is the empty one.
inline std::string_view text_arg(const char *text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text, std::strlen(text));
}

// True when a C block cannot be read: a negative size, or no data for a positive size.
inline bool bad_block(const void *data, int size) noexcept {
    return size < 0 || (data == nullptr && size > 0);
}

// A C block (checked with bad_block first) as a view.
inline std::string_view block_arg(const void *data, int size) noexcept {
    return {static_cast<const char *>(data), static_cast<std::size_t>(size)};
}

// Reads a record as a text (with its NUL) into buffer: 1, or 0 when record is not live or
// there is no buffer.
inline int read_text(const Pool &pool, Handle record, char *buffer) noexcept {
    if (!pool.live(record) || buffer == nullptr) {
        return 0;
    }
    copy_text(pool.bytes(record), buffer);
    return 1;
}

// Reads the first size bytes of a record into buffer, zeros past its end: 1, or 0 when record
// is not live or the buffer cannot take them.
inline int read_block(const Pool &pool, Handle record, void *buffer, int size) noexcept {
    if (!pool.live(record) || bad_block(buffer, size)) {
        return 0;
    }
    copy_block(pool.bytes(record), buffer, static_cast<std::size_t>(size));
    return 1;
}

}  // namespace dbferry::member_list

#endif  // DBFERRY_MEMBER_LIST_C_BOUNDARY_H
