// Text files written line by line, and writing a member list to one, one member per line.
#ifndef DBFERRY_MEMBER_LIST_LIST_FILE_H
#define DBFERRY_MEMBER_LIST_LIST_FILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "member_list/pool.h"

namespace dbferry::member_list {

// An open file, closed when its owner goes.
struct FileCloser {
    void operator()(std::FILE *file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A text file written line by line, each line ended by LF: lines are gathered and written in
// large blocks, and the file is opened in binary mode so that the line end is LF everywhere.
class LineFile {
  public:
    explicit LineFile(const char *path);
    [[nodiscard]] bool is_open() const noexcept { return file_ != nullptr; }
    // Adds a line; false once a write has failed (no more lines are taken then).
    bool write_line(std::string_view line);
    // Writes what is gathered and closes the file; false when a write or the close failed.
    bool close();

  private:
    bool flush();

    File file_;
    std::string buffer_;
    bool written_ = true;
};

// Writes the members of list as text lines ended by LF into path: 0, -1 for a bad list, -4 when
// the file cannot be opened, -5 when a write or the close fails. The caller holds the pool lock.
int write_list_file(const Pool &pool, Handle list, const char *path);

}  // namespace dbferry::member_list

#endif  // DBFERRY_MEMBER_LIST_LIST_FILE_H
