// The C boundary's one rule: every call runs under the member-list pool's lock, and no
// exception leaves it (running out of memory becomes the function's failure result).
#ifndef DBFERRY_ARBOR_LOCKED_H
#define DBFERRY_ARBOR_LOCKED_H

#include "tree.h"

namespace dbferry::arbor {

template <typename Result, typename Body>
Result locked(Result failure, Body &&body) noexcept {
    try {
        auto guard = member_list::pool().lock();
        return body(member_list::pool());
    } catch (...) {
        return failure;
    }
}

}  // namespace dbferry::arbor

#endif  // DBFERRY_ARBOR_LOCKED_H
