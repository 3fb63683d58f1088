// Temporary folders of the tests and whole-file reads.
#include "dbferry/testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace dbferry::testing {
namespace {

// Socket paths must fit in sun_path (108 bytes) with room for a file name inside the folder.
constexpr std::size_t kMaxBaseLength = 60;

// TMPDIR is used only when it is set, not empty and at most 60 characters long. Otherwise the base
// falls back to /tmp.
std::filesystem::path temp_base() {
    const char *tmp = getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0' && std::strlen(tmp) <= kMaxBaseLength)
        return tmp;
    return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    // With /tmp and the prefix "dbferry-certs" the pattern is /tmp/dbferry-certs-XXXXXX. mkdtemp
    // overwrites the X's in place, so after it the string holds the created folder's name.
    std::string pattern = (temp_base() / std::string(prefix)).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    remove();
}

TempDir::TempDir(TempDir &&other) noexcept : path_(std::move(other.path_)) {
    // An empty path means that no folder is owned. Without the clear, both objects could delete
    // the same folder.
    other.path_.clear();
}

TempDir &TempDir::operator=(TempDir &&other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::string TempDir::file(std::string_view name) const {
    return (path_ / name).string();
}

// Setting DBFERRY_KEEP_TEMP, even to nothing, keeps the folder.
void TempDir::remove() noexcept {
    if (path_.empty() || getenv("DBFERRY_KEEP_TEMP") != nullptr)
        return;
    std::error_code ignored;
    // The error_code overload reports failures without throwing, as a noexcept function needs.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace dbferry::testing
