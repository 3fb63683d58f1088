// A FILE that writes into memory, for tests of what the client's printers write.
#ifndef DBFERRY_CLIENT_TESTS_CAPTURED_OUTPUT_H
#define DBFERRY_CLIENT_TESTS_CAPTURED_OUTPUT_H

#include <stdio.h>

#include <cstdlib>
#include <string>

namespace dbferry::cli {

class Captured {
  public:
    Captured() : file_(open_memstream(&data_, &size_)) {}
    ~Captured() {
        if (file_ != nullptr)
            std::fclose(file_);
        std::free(data_);
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    std::FILE *file() { return file_; }
    // Everything written so far.
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

  private:
    char *data_ = nullptr;
    size_t size_ = 0;
    std::FILE *file_;
};

}  // namespace dbferry::cli

#endif
