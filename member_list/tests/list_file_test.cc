// Writing a list to a file: one text per line, LF line ends, byte for byte; refusals leave no
// file behind.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "list_test_support.h"

namespace {

namespace fs = std::filesystem;
using dbferry::member_list::testing::ListOwner;
using dbferry::member_list::testing::make_list;

// Checks the files that CpListToFileP writes and the codes it returns. Each test gets a folder of
// its own, named by process id and test name so that parallel runs do not meet, and TearDown
// removes it with what was written. Files are read back in binary so that a changed line end would
// show.
class ListFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("member_list_test." + std::to_string(::getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *name) const { return (dir_ / name).string(); }

    static std::string contents(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(ListFile, WritesOneLinePerMemberWithLf) {
    ListOwner list(make_list({"-1\tR", "", "0\tX y", std::string(5000, 'q')}));
    ASSERT_EQ(ADDendStrP1(list.get(), "ab\0cd", 5), 1);  // written as text: up to its NUL
    const std::string file = path("list.txt");
    ASSERT_EQ(CpListToFileP(list.get(), file.c_str()), 0);
    EXPECT_EQ(contents(file), "-1\tR\n\n0\tX y\n" + std::string(5000, 'q') + "\nab\n");
}

TEST_F(ListFile, ReplacesAnExistingFile) {
    const std::string file = path("list.txt");
    // The old text is longer than the new, so leftovers would show if the file were not cut to
    // zero length on opening.
    std::ofstream(file) << "old contents that are longer\n";
    ListOwner list(make_list({"new"}));
    ASSERT_EQ(CpListToFileP(list.get(), file.c_str()), 0);
    EXPECT_EQ(contents(file), "new\n");
}

TEST_F(ListFile, FailuresAreReportedAndWriteNothing) {
    ListOwner list(make_list({"a"}));
    const std::string file = path("never.txt");
    EXPECT_EQ(CpListToFileP(0, file.c_str()), -1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(CpListToFileP(list.get(), nullptr), -1);
    EXPECT_EQ(CpListToFileP(list.get(), path("no/such/folder/x").c_str()), -4);
    // A folder exists but cannot be opened for writing, so this is -4 as well.
    EXPECT_EQ(CpListToFileP(list.get(), dir_.c_str()), -4);
}

TEST_F(ListFile, FullDeviceIsAWriteFailure) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // The first member is 131072 bytes, above the 65536 at which the buffer is flushed, so the
    // write fails inside write_line() and close() must still report it.
    ListOwner list(make_list({std::string(1 << 17, 'x'), "y"}));
    EXPECT_EQ(CpListToFileP(list.get(), "/dev/full"), -5);
}

}  // namespace
