// A private temporary directory per test for fixture files, removed with everything in it.
#ifndef DBFERRY_STR_EX_TESTS_SCRATCH_DIR_H
#define DBFERRY_STR_EX_TESTS_SCRATCH_DIR_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// Gives a test its own fresh directory and small helpers to write, read and look for files in it.
// SetUp creates the directory and TearDown deletes the whole tree, so the helpers are for use
// between the two, from test bodies of derived fixtures.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "str_ex_records_XXXXXX";
        // mkdtemp replaces the X's inside pattern itself, so dir_ can be set only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    // Writes the bytes exactly and returns the file's path.
    std::string fixture(std::string_view name, std::string_view bytes) const {
        const std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // A file that cannot be opened also reads as an empty string; exists tells the two apart.
    static std::string contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static bool exists(const std::string &file) { return std::filesystem::exists(file); }

    std::filesystem::path dir_;
};

#endif
