// Byte stacks: `capacity` bytes behind an 8-byte header (count, capacity), in one heap block
// whose address is the handle. A full stack refuses bytes; runs pushed and popped as arrays
// come back in the order in which they were pushed.
#ifndef DBFERRY_SPOOL_STACK_H
#define DBFERRY_SPOOL_STACK_H

#include <cstddef>

#include "heap_block.h"

namespace dbferry::spool {

inline constexpr std::size_t kStackHeaderSize = 8;

// A new empty stack; an empty owner when capacity is below 0 or the heap refuses.
detail::BlockOwner create_stack(int capacity) noexcept;

// 1 full, 2 inconsistent header (count above capacity or below 0), else pushes and gives 0.
int push_onto_stack(char *block, char byte) noexcept;
// -2 capacity of 0 or less, -1 inconsistent header, 1 empty, else pops the top and gives 0.
int pop_from_stack(char *block, char &byte) noexcept;
// Pushes data[0..] until n or the first refusal; the number pushed.
int push_array_onto_stack(char *block, const char *data, int n) noexcept;
// -2 when fewer than n bytes are free (nothing pushed), else as push_array_onto_stack.
int push_whole_array_onto_stack(char *block, const char *data, int n) noexcept;
// Pops min(count, n) bytes into buffer so that they read in push order; the number popped.
int pop_array_from_stack(char *block, char *buffer, int n) noexcept;

// Header field by code: 0 count, any other code capacity.
int stack_parameter(const char *block, int code) noexcept;

}  // namespace dbferry::spool

#endif
