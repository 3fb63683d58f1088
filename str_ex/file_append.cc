// Writing a text with its tail to a file (WrStr appends, WrErStr replaces the contents) and
// testing whether a file can be read (testFILE).
//
// A record goes out in one writev call on a descriptor opened with O_APPEND: the kernel places
// it at the end of the file as one piece, so records that several processes append to the same
// event log at once never mix within a line. Each call opens and closes the file itself.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dbferry::str_ex {
namespace {

// Owns an open descriptor and closes it on every path out.
class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

  private:
    int fd_;
};

int open_retrying(const char *path, int flags, mode_t mode = 0) noexcept {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int write_record(const char *path, WriteMode mode, std::string_view text,
                 std::string_view tail) noexcept {
    const int placement = mode == WriteMode::append ? O_APPEND : O_TRUNC;
    const Descriptor file(open_retrying(path, O_WRONLY | O_CREAT | O_CLOEXEC | placement, 0666));
    if (!file.valid()) {
        return -4;
    }
    iovec parts[2] = {{const_cast<char *>(text.data()), text.size()},
                      {const_cast<char *>(tail.data()), tail.size()}};
    const std::size_t total = text.size() + tail.size();
    if (total != 0) {
        ssize_t written;
        do {
            written = ::writev(file.get(), parts, 2);
        } while (written < 0 && errno == EINTR);
        // A short write would leave a partial record that a later one could be joined to.
        if (written < 0 || static_cast<std::size_t>(written) != total) {
            return -1;
        }
    }
    return to_int(text.size());
}

int test_readable(const char *path) noexcept {
    const Descriptor file(open_retrying(path, O_RDONLY | O_CLOEXEC));
    return file.valid() ? 0 : -1;
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

namespace {

// The tail is written only when the low byte of flag is not 0.
std::string_view chosen_tail(const char *tail, int flag) {
    return (flag & 0xFF) != 0 ? se::view(tail) : std::string_view{};
}

}  // namespace

extern "C" {

int WrStr(const char *path, const char *tail, const char *text, int flag) {
    return se::write_record(path, se::WriteMode::append, se::view(text), chosen_tail(tail, flag));
}

int WrErStr(const char *path, const char *tail, const char *text, int flag) {
    return se::write_record(path, se::WriteMode::replace, se::view(text), chosen_tail(tail, flag));
}

int testFILE(const char *path) {
    return se::test_readable(path);
}

}  // extern "C"
