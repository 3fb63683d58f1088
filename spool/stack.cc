// Byte stacks: creation, pushing and popping, one byte or a run at a time. The run operations
// copy the run at once and leave the header as the same sequence of single-byte operations
// would.
#include "stack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dbferry::spool {
namespace {

constexpr std::size_t kCountAt = 0;
constexpr std::size_t kCapacityAt = 4;

std::int32_t count_of(const char *block) noexcept {
    return detail::load_i32(block + kCountAt);
}
std::int32_t capacity_of(const char *block) noexcept {
    return detail::load_i32(block + kCapacityAt);
}
char *data_of(char *block) noexcept {
    return block + kStackHeaderSize;
}

// A count outside 0..capacity cannot come from these operations; it is refused rather than
// used as an index outside the block.
bool consistent(std::int32_t count, std::int32_t capacity) noexcept {
    return count >= 0 && count <= capacity;
}

}  // namespace

detail::BlockOwner create_stack(int capacity) noexcept {
    if (capacity < 0) {
        return nullptr;
    }
    detail::BlockOwner block =
        detail::allocate_block(kStackHeaderSize + static_cast<std::size_t>(capacity));
    if (block) {
        detail::store_i32(block.get() + kCountAt, 0);
        detail::store_i32(block.get() + kCapacityAt, capacity);
    }
    return block;
}

int push_onto_stack(char *block, char byte) noexcept {
    const std::int32_t count = count_of(block);
    const std::int32_t capacity = capacity_of(block);
    if (count == capacity) {
        return 1;
    }
    if (!consistent(count, capacity)) {
        return 2;
    }
    data_of(block)[count] = byte;
    detail::store_i32(block + kCountAt, count + 1);
    return 0;
}

int pop_from_stack(char *block, char &byte) noexcept {
    const std::int32_t count = count_of(block);
    const std::int32_t capacity = capacity_of(block);
    if (capacity <= 0) {
        return -2;
    }
    if (!consistent(count, capacity)) {
        return -1;
    }
    if (count == 0) {
        return 1;
    }
    byte = data_of(block)[count - 1];
    detail::store_i32(block + kCountAt, count - 1);
    return 0;
}

int push_array_onto_stack(char *block, const char *data, int n) noexcept {
    const std::int32_t count = count_of(block);
    const std::int32_t capacity = capacity_of(block);
    if (n <= 0 || !consistent(count, capacity)) {
        return 0;
    }
    const std::int32_t pushed = std::min(n, capacity - count);
    std::memcpy(data_of(block) + count, data, static_cast<std::size_t>(pushed));
    detail::store_i32(block + kCountAt, count + pushed);
    return pushed;
}

int push_whole_array_onto_stack(char *block, const char *data, int n) noexcept {
    const std::int64_t room =
        static_cast<std::int64_t>(capacity_of(block)) - static_cast<std::int64_t>(count_of(block));
    if (room < n) {
        return -2;
    }
    return push_array_onto_stack(block, data, n);
}

int pop_array_from_stack(char *block, char *buffer, int n) noexcept {
    const std::int32_t count = count_of(block);
    const std::int32_t capacity = capacity_of(block);
    // A run pops only from a stack that a single pop would accept.
    if (n <= 0 || capacity <= 0 || !consistent(count, capacity)) {
        return 0;
    }
    const std::int32_t popped = std::min(n, count);
    std::memcpy(buffer, data_of(block) + (count - popped), static_cast<std::size_t>(popped));
    detail::store_i32(block + kCountAt, count - popped);
    return popped;
}

int stack_parameter(const char *block, int code) noexcept {
    return code == 0 ? count_of(block) : capacity_of(block);
}

}  // namespace dbferry::spool
