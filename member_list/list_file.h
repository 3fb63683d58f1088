// Writing a member list to a text file, one member per line.
#ifndef DBFERRY_MEMBER_LIST_LIST_FILE_H
#define DBFERRY_MEMBER_LIST_LIST_FILE_H

#include <cstdio>
#include <memory>

#include "pool.h"

namespace dbferry::member_list {

// An open file, closed when its owner goes.
struct FileCloser {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the members of list as text lines ended by LF into path: 0, -1 for a bad list, -4 when
// the file cannot be opened, -5 when a write or the close fails. The caller holds the pool lock.
int write_list_file(const Pool &pool, Handle list, const char *path);

// The text of a member: its bytes up to the first NUL among them.
inline std::string_view text_of(std::string_view bytes) noexcept {
    return bytes.substr(0, bytes.find('\0'));
}

}  // namespace dbferry::member_list

#endif  // DBFERRY_MEMBER_LIST_LIST_FILE_H
