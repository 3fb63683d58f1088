// Replaces the global allocation functions so that a test can run code with room for a given
// number of allocations, after which every allocation fails with std::bad_alloc. Include it in
// exactly one source file of a test program that is meant to have such room.
#ifndef DBFERRY_MEMBER_LIST_TESTS_FAILING_ALLOCATION_H
#define DBFERRY_MEMBER_LIST_TESTS_FAILING_ALLOCATION_H

#include <cstdlib>
#include <new>

namespace dbferry::testing {

// Allocations that may still succeed; negative for no limit.
inline long allocations_left = -1;

inline void *limited_allocation(std::size_t size) {
    if (allocations_left == 0) {
        throw std::bad_alloc();
    }
    if (allocations_left > 0) {
        --allocations_left;
    }
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace dbferry::testing

void *operator new(std::size_t size) {
    return dbferry::testing::limited_allocation(size);
}
void *operator new[](std::size_t size) {
    return dbferry::testing::limited_allocation(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

#endif  // DBFERRY_MEMBER_LIST_TESTS_FAILING_ALLOCATION_H
