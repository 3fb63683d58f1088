// Writing a member list to a text file. Lines are gathered in a buffer and written in large
// blocks; the file is opened in binary mode so that the line end is LF on every platform.
#include "list_file.h"

#include <cstdio>
#include <memory>
#include <string>

namespace dbferry::member_list {
namespace {

constexpr std::size_t flush_size = 1 << 16;

bool flush(std::FILE *file, std::string &buffer) {
    const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    buffer.clear();
    return ok;
}

}  // namespace

int write_list_file(const Pool &pool, Handle list, const char *path) {
    if (!pool.live(list) || path == nullptr) {
        return -1;
    }
    File file(std::fopen(path, "wb"));
    if (!file) {
        return -4;
    }
    std::string buffer;
    buffer.reserve(flush_size * 2);
    bool ok = true;
    for (Handle h = list; h != 0 && ok; h = pool.next(h)) {
        buffer.append(text_of(pool.bytes(h)));
        buffer.push_back('\n');
        if (buffer.size() >= flush_size) {
            ok = flush(file.get(), buffer);
        }
    }
    ok = ok && flush(file.get(), buffer);
    if (std::fclose(file.release()) != 0) {
        ok = false;
    }
    return ok ? 0 : -5;
}

}  // namespace dbferry::member_list
