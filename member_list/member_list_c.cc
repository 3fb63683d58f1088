// The C interface of <dbferry/member_list.h>: each function locks the pool, converts its
// arguments and calls the pool. No exception leaves here: a failed allocation (or any other
// exception) becomes the function's failure result.
#include <dbferry/member_list.h>

#include "member_list/c_boundary.h"
#include "member_list/list_file.h"
#include "member_list/pool.h"

namespace ml = dbferry::member_list;

using ml::bad_block;
using ml::block_arg;
using ml::locked;
using ml::read_block;
using ml::read_text;
using ml::text_arg;

extern "C" {

// Gives C callers lists named by 32-bit handles, where 0 stands for no list or a refused call.
// Arguments that cannot be turned into bytes, such as a null text, are refused before the lock is
// taken; handles and positions are left to the pool, which checks them under the lock. The first
// argument of locked() is the result for an exception, and functions that change a list return 1
// or 0.
uint32_t CRbegStrP(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    return locked<uint32_t>(0,
                            [&](ml::Pool &p) { return p.create(text_arg(text), ml::Kind::text); });
}

uint32_t CRbegStrP1(const void *data, int size) {
    if (bad_block(data, size)) {
        return 0;
    }
    return locked<uint32_t>(
        0, [&](ml::Pool &p) { return p.create(block_arg(data, size), ml::Kind::block); });
}

int ADDendStrP(uint32_t list, const char *text) {
    if (text == nullptr) {
        return 0;
    }
    return locked(0,
                  [&](ml::Pool &p) { return int{p.append(list, text_arg(text), ml::Kind::text)}; });
}

int ADDendStrP1(uint32_t list, const void *data, int size) {
    if (bad_block(data, size)) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        return int{p.append(list, block_arg(data, size), ml::Kind::block)};
    });
}

// The handle goes by address because an insertion at position 0 makes the new record the one that
// *list names; an insertion elsewhere leaves it as it was. *list may be 0, and position 0 then
// starts a new list.
int ADDStrP1(uint32_t *list, const void *data, int position, int size) {
    if (list == nullptr || bad_block(data, size)) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        return int{p.insert(*list, position, block_arg(data, size), ml::Kind::block)};
    });
}

int READonPosStrP(uint32_t list, int position, char *buffer) {
    return locked(0, [&](ml::Pool &p) { return read_text(p, p.seek(list, position), buffer); });
}

int READonPosStrP1(uint32_t list, int position, void *buffer, int size) {
    return locked(0,
                  [&](ml::Pool &p) { return read_block(p, p.seek(list, position), buffer, size); });
}

// A member may hold zero bytes, so 0 is a valid size and a bad handle or position has to give -1.
int SizeOnPosStrP(uint32_t list, int position) {
    return locked(-1, [&](ml::Pool &p) {
        const ml::Handle record = p.seek(list, position);
        return record == 0 ? -1 : static_cast<int>(p.bytes(record).size());
    });
}

int LenStrP(uint32_t list) {
    return locked(0, [&](ml::Pool &p) { return p.length(list); });
}

uint32_t SEEKMemberP(uint32_t list, int position) {
    return locked<uint32_t>(0, [&](ml::Pool &p) { return p.seek(list, position); });
}

int REPStrP(uint32_t list, const char *text, int position) {
    if (text == nullptr) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        return int{p.replace(list, position, text_arg(text), ml::Kind::text)};
    });
}

int REPStrP1(uint32_t list, const void *data, int position, int size) {
    if (bad_block(data, size)) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        return int{p.replace(list, position, block_arg(data, size), ml::Kind::block)};
    });
}

int ChangeP1(uint32_t list, int first, int second) {
    return locked(0, [&](ml::Pool &p) { return int{p.swap(list, first, second)}; });
}

int DELStrP(uint32_t *list, int position) {
    if (list == nullptr) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) { return int{p.erase(*list, position)}; });
}

// Frees the named record and those after it; records before it stay as a shorter list. The handle
// is passed by value, so the caller's variable keeps the dead number and must not be used again.
int DELallStrP(uint32_t list) {
    return locked(0, [&](ml::Pool &p) { return int{p.release(list)}; });
}

uint32_t GetNextP(uint32_t record) {
    return locked<uint32_t>(0, [&](ml::Pool &p) { return p.next(record); });
}

int SetNextP(uint32_t record, uint32_t next) {
    return locked(0, [&](ml::Pool &p) { return int{p.set_next(record, next)}; });
}

// Here 0 means success, so both a bad list and an exception give -1.
int CpListToFileP(uint32_t list, const char *path) {
    return locked(-1, [&](ml::Pool &p) { return ml::write_list_file(p, list, path); });
}

}  // extern "C"
