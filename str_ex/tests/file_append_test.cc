// Writing records to files: appending, replacing, the error codes, and records of several
// processes appending to one file at once.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private directory for each test, removed with its files afterwards.
class FileAppend : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "str_ex_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_;
};

TEST_F(FileAppend, AppendsTextAndTheTailWhenFlagged) {
    const std::string log = path("log");
    EXPECT_EQ(WrStr(log.c_str(), "\n", "abc", 1), 3);
    EXPECT_EQ(contents(log), "abc\n");
    EXPECT_EQ(WrStr(log.c_str(), "\n", "abc", 0), 3);
    EXPECT_EQ(contents(log), "abc\nabc");
    EXPECT_EQ(WrStr(log.c_str(), "\n", "", 1), 0);
    EXPECT_EQ(contents(log), "abc\nabc\n");
    // Only the low byte of the flag counts.
    EXPECT_EQ(WrStr(log.c_str(), "!", "x", 0x100), 1);
    EXPECT_EQ(contents(log), "abc\nabc\nx");
}

TEST_F(FileAppend, ReplaceLeavesTextAndTailAlone) {
    const std::string file = path("replaced");
    ASSERT_EQ(WrStr(file.c_str(), "\n", "older data that is longer", 1), 25);
    EXPECT_EQ(WrErStr(file.c_str(), "\n", "abc", 0), 3);
    EXPECT_EQ(contents(file), "abc");
    EXPECT_EQ(WrErStr(file.c_str(), "\r\n", "abc", 1), 3);
    EXPECT_EQ(contents(file), "abc\r\n");
    EXPECT_EQ(WrErStr(path("fresh").c_str(), "", "", 1), 0);
    EXPECT_TRUE(exists(path("fresh")));
}

TEST_F(FileAppend, ErrorCodes) {
    const std::string missing_dir = path("no/such/log");
    EXPECT_EQ(WrStr(missing_dir.c_str(), "\n", "abc", 1), -4);
    EXPECT_EQ(WrErStr(missing_dir.c_str(), "\n", "abc", 1), -4);
    EXPECT_FALSE(exists(path("no")));
    EXPECT_EQ(WrStr(dir_.c_str(), "\n", "abc", 1), -4);  // a directory
    // A device that takes no data: the write fails after a successful open.
    EXPECT_EQ(WrStr("/dev/full", "\n", "abc", 1), -1);
    EXPECT_EQ(WrErStr("/dev/full", "\n", "abc", 0), -1);
}

TEST_F(FileAppend, TestFileTellsWhetherAFileCanBeRead) {
    const std::string file = path("present");
    ASSERT_EQ(WrStr(file.c_str(), "", "x", 0), 1);
    EXPECT_EQ(testFILE(file.c_str()), 0);
    EXPECT_EQ(testFILE(path("absent").c_str()), -1);
    if (geteuid() != 0) {  // root reads whatever the mode says
        ASSERT_EQ(chmod(file.c_str(), 0), 0);
        EXPECT_EQ(testFILE(file.c_str()), -1);
    }
}

// Several processes append lines of different lengths (up to far beyond a pipe's atomic size)
// to one file at once: every line read back must be one whole record.
TEST_F(FileAppend, RecordsOfConcurrentProcessesNeverMix) {
    const std::string log = path("event.log");
    constexpr int processes = 8;
    constexpr int records = 300;
    auto record = [](int process, int n) {
        const std::size_t length = 10 + static_cast<std::size_t>((n * 37 + process * 11) % 6000);
        return std::string(length, static_cast<char>('A' + process)) + "#" + std::to_string(n);
    };
    pid_t children[processes];
    for (int p = 0; p < processes; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            for (int n = 0; n < records; ++n) {
                if (WrStr(log.c_str(), "\n", record(p, n).c_str(), 1) < 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<std::string, int> expected;
    for (int p = 0; p < processes; ++p) {
        for (int n = 0; n < records; ++n) {
            ++expected[record(p, n)];
        }
    }
    std::ifstream in(log, std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        auto found = expected.find(line);
        ASSERT_TRUE(found != expected.end() && found->second > 0)
            << "mixed or repeated line " << lines << ": " << line.substr(0, 40) << "...";
        --found->second;
    }
    EXPECT_EQ(lines, processes * records);
}

}  // namespace
