// A temporary folder owned by a test: created empty, removed with everything in it at the end.
#ifndef DBFERRY_TESTING_TEMP_DIR_H
#define DBFERRY_TESTING_TEMP_DIR_H

#include <filesystem>
#include <string>
#include <string_view>

namespace dbferry::testing {

// Move-only owner of a fresh folder below $TMPDIR (or /tmp when $TMPDIR is unset or so long that
// a Unix socket path inside it would not fit). The destructor removes the folder and its
// contents, unless DBFERRY_KEEP_TEMP is set in the environment (for looking at a failed run).
class TempDir {
  public:
    // Creates <tmp>/<prefix>-XXXXXX; throws std::runtime_error when that fails.
    explicit TempDir(std::string_view prefix = "dbferry");
    ~TempDir();
    TempDir(TempDir &&other) noexcept;
    TempDir &operator=(TempDir &&other) noexcept;
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // path() / name, as a string.
    std::string file(std::string_view name) const;

  private:
    void remove() noexcept;
    std::filesystem::path path_;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path &path);

}  // namespace dbferry::testing

#endif
