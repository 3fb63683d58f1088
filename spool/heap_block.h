// Heap blocks of the queues and stacks: the owner that frees a block, and the access to the
// 32-bit fields of the hand-laid headers, which are read and written byte-wise so that the
// layout stays exactly as documented whatever the compiler's alignment rules are.
#ifndef DBFERRY_SPOOL_HEAP_BLOCK_H
#define DBFERRY_SPOOL_HEAP_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dbferry::spool::detail {

struct FreeBlock {
    void operator()(char *block) const noexcept { std::free(block); }
};

// Owns one block from malloc. The C handles are the raw addresses: creation releases the owner
// to the caller, deletion adopts the address again and lets the owner free it.
using BlockOwner = std::unique_ptr<char, FreeBlock>;

// A block of `size` bytes, or an empty owner when the heap refuses.
inline BlockOwner allocate_block(std::size_t size) noexcept {
    return BlockOwner(static_cast<char *>(std::malloc(size)));
}

inline std::int32_t load_i32(const char *at) noexcept {
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline void store_i32(char *at, std::int32_t value) noexcept {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace dbferry::spool::detail

#endif
