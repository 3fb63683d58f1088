// Writing text files line by line in large blocks, and a member list to such a file.
#include "member_list/list_file.h"

#include <cstdio>
#include <memory>
#include <string>

namespace dbferry::member_list {
namespace {

// Text goes through a memory buffer that is handed to fwrite once it holds 65536 bytes or more,
// with the rest following when the file is closed. A failed write is kept in written_, so
// write_list_file() can stop early and still learn of it from close().
constexpr std::size_t flush_size = 1 << 16;

}  // namespace

LineFile::LineFile(const char *path) : file_(std::fopen(path, "wb")) {
    if (file_) {
        buffer_.reserve(flush_size * 2);
    }
}

bool LineFile::flush() {
    written_ =
        written_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) == buffer_.size();
    buffer_.clear();
    return written_;
}

bool LineFile::write_line(std::string_view line) {
    if (!written_) {
        return false;
    }
    buffer_.append(line);
    buffer_.push_back('\n');
    return buffer_.size() < flush_size || flush();
}

bool LineFile::close() {
    if (!file_) {
        return false;
    }
    flush();
    // fclose stands first in the test so that the file is closed even after a failed write;
    // release() keeps the deleter from closing it a second time.
    return std::fclose(file_.release()) == 0 && written_;
}

int write_list_file(const Pool &pool, Handle list, const char *path) {
    if (!pool.live(list) || path == nullptr) {
        return -1;
    }
    LineFile file(path);
    if (!file.is_open()) {
        return -4;
    }
    for (Handle h = list; h != 0; h = pool.next(h)) {
        if (!file.write_line(text_of(pool.bytes(h)))) {
            break;
        }
    }
    return file.close() ? 0 : -5;
}

}  // namespace dbferry::member_list
