// The C interface of <dbferry/member_list.h>: each function locks the pool, converts its
// arguments and calls the pool. No exception leaves here: a failed allocation becomes the
// function's failure result.
#include <dbferry/member_list.h>

#include <cstring>
#include <new>

#include "list_file.h"
#include "pool.h"

namespace ml = dbferry::member_list;

namespace {

// Runs body under the pool lock; a failed allocation gives failure.
template <typename Result, typename Body>
Result locked(Result failure, Body body) noexcept {
    try {
        auto guard = ml::pool().lock();
        return body(ml::pool());
    } catch (const std::bad_alloc &) {
        return failure;
    }
}

std::string_view text_arg(const char *text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text, std::strlen(text));
}

std::string_view block_arg(const void *data, int size) noexcept {
    return {static_cast<const char *>(data), static_cast<std::size_t>(size)};
}

bool bad_block(const void *data, int size) noexcept {
    return size < 0 || (data == nullptr && size > 0);
}

}  // namespace

extern "C" {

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

int ADDStrP1(uint32_t *list, const void *data, int position, int size) {
    if (list == nullptr || bad_block(data, size)) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        return int{p.insert(*list, position, block_arg(data, size), ml::Kind::block)};
    });
}

int READonPosStrP(uint32_t list, int position, char *buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        const ml::Handle record = p.seek(list, position);
        if (record == 0) {
            return 0;
        }
        ml::copy_text(p.bytes(record), buffer);
        return 1;
    });
}

int READonPosStrP1(uint32_t list, int position, void *buffer, int size) {
    if (size < 0 || (buffer == nullptr && size > 0)) {
        return 0;
    }
    return locked(0, [&](ml::Pool &p) {
        const ml::Handle record = p.seek(list, position);
        if (record == 0) {
            return 0;
        }
        ml::copy_block(p.bytes(record), buffer, static_cast<std::size_t>(size));
        return 1;
    });
}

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

int DELallStrP(uint32_t list) {
    return locked(0, [&](ml::Pool &p) { return int{p.release(list)}; });
}

uint32_t GetNextP(uint32_t record) {
    return locked<uint32_t>(0, [&](ml::Pool &p) { return p.next(record); });
}

int SetNextP(uint32_t record, uint32_t next) {
    return locked(0, [&](ml::Pool &p) { return int{p.set_next(record, next)}; });
}

int CpListToFileP(uint32_t list, const char *path) {
    return locked(-1, [&](ml::Pool &p) { return ml::write_list_file(p, list, path); });
}

}  // extern "C"
