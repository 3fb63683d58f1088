// Tree files in a temporary folder: byte-exact writing, reading with LF and CR LF line ends,
// blank and malformed lines, missing files, and lines of any length read whole.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;
namespace fs = std::filesystem;

// Runs the file functions against exact bytes: the fixture gives each test a temporary directory
// of its own, and the helpers read and write it in binary mode so that no line end is translated.
// Writing is checked against literal file contents, reading against literal input, and the round
// trips join the two. Where a call must leave nothing behind, the count of records in use is taken
// before it and compared afterwards.
class TreeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "arbor-files-XXXXXX").string();
        // mkdtemp overwrites the X's in the buffer it is given, so dir_ can be set only after this
        // call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *name) const { return (dir_ / name).string(); }

    std::string write(const char *name, const std::string &bytes) const {
        const std::string p = path(name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned. Opening truncates, so a loop can reuse one name
        // for each case.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    static std::string read(const std::string &p) {
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(TreeFiles, ExampleTreeWritesItsListWithLfEnds) {
    Example t;
    const std::string p = path("example.tree");
    ASSERT_EQ(TreeToFile(t.r, p.c_str()), 1);
    EXPECT_EQ(read(p), "-1\tR\n0\tX\n1\tZ\n0\tY\n");
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
    EXPECT_EQ(PR_3, 0u);  // the list written is not kept
    // Writing again replaces the file.
    ASSERT_EQ(TreeToFile(t.x, p.c_str()), 1);
    EXPECT_EQ(read(p), "-1\tX\n0\tZ\n");
}

TEST_F(TreeFiles, WritingLeavesNothingBehind) {
    Example t;
    // Counted after the example is built, so only records left by the write could change the
    // number.
    const std::uint32_t before = records_in_use();
    const std::string p = path("example.tree");
    ASSERT_EQ(TreeToFile(t.r, p.c_str()), 1);
    EXPECT_EQ(records_in_use(), before);
}

TEST_F(TreeFiles, WriteFailures) {
    Example t;
    PR_3 = 99;
    EXPECT_EQ(TreeToFile(0, path("a").c_str()), 0);
    EXPECT_EQ(TreeToFile(t.r, nullptr), 0);
    EXPECT_EQ(PR_3, 99u);
    EXPECT_FALSE(fs::exists(path("a")));
    // Here the tree is valid and the target is at fault: first a missing parent folder, then a
    // path that is itself a directory.
    EXPECT_EQ(TreeToFile(t.r, path("no/such/folder").c_str()), 0);
    EXPECT_EQ(TreeToFile(t.r, dir_.c_str()), 0);
}

TEST_F(TreeFiles, ReadLinesOfBothEnds) {
    // In the blank-line case the final LF closes the fourth line and starts no fifth. The NUL case
    // passes its length of 9, since a plain literal would end at the NUL.
    const struct {
        const char *why;
        std::string bytes;
        Texts lines;
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        {"last line without end", "a\nb", {"a", "b"}},
        {"blank lines", "\n\r\nx\n\n", {"", "", "x", ""}},
        {"CR inside a line", "a\rb\r\r\n", {"ab"}},
        {"lone CR is no line end", "a\rb", {"ab"}},
        {"NUL ends a line's text", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
        {"tabs stay", "\t-1\t\tx\t\n", {"\t-1\t\tx\t"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string p = write("lines", c.bytes);
        ListOwner list(TextFileToList_std(p.c_str()));
        EXPECT_EQ(members(list.get()), c.lines);
    }
}

TEST_F(TreeFiles, EmptyAndMissingFilesGiveNothing) {
    const std::string empty = write("empty", "");
    EXPECT_EQ(TextFileToList_std(empty.c_str()), 0u);
    EXPECT_EQ(FileToTree(empty.c_str()), 0u);
    EXPECT_EQ(TextFileToList_std(path("missing").c_str()), 0u);
    EXPECT_EQ(FileToTree(path("missing").c_str()), 0u);
    EXPECT_EQ(TextFileToList_std(nullptr), 0u);
    EXPECT_EQ(FileToTree(nullptr), 0u);
    // On Linux a directory can be opened for reading and fail only at the first read, so it
    // differs from a missing path.
    EXPECT_EQ(FileToTree(dir_.c_str()), 0u);
}

TEST_F(TreeFiles, ReadTrees) {
    const struct {
        const char *why;
        std::string bytes;
        const char *shape;  // null: the file is refused
    } cases[] = {
        {"example, LF", "-1\tR\n0\tX\n1\tZ\n0\tY\n", "R(X(Z),Y)"},
        {"example, CR LF", "-1\tR\r\n0\tX\r\n1\tZ\r\n0\tY\r\n", "R(X(Z),Y)"},
        {"no end on the last line", "-1\tR\n0\tX", "R(X)"},
        {"one root", "-1\tA\n", "A"},
        {"empty root text", "-1\t\n", ""},
        {"CR inside a text is removed", "-1\tA\rB\r\n", "AB"},
        {"blank line", "-1\tR\n\n0\tX\n", nullptr},
        {"blank last line", "-1\tR\n0\tX\n\n", nullptr},
        {"first parent not negative", "0\tR\n", nullptr},
        {"parent not an earlier line", "-1\tR\n1\tX\n", nullptr},
        {"no tab", "-1\tR\n0 X\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string p = write("tree", c.bytes);
        const std::uint32_t before = records_in_use();
        TreeOwner tree(FileToTree(p.c_str()));
        if (c.shape == nullptr) {
            EXPECT_EQ(tree.get(), 0u);
            // An unchanged count shows that nodes built before the bad line was met, and the lines
            // read, were released.
            EXPECT_EQ(records_in_use(), before);
        } else {
            ASSERT_NE(tree.get(), 0u);
            EXPECT_EQ(shape(tree.get()), c.shape);
        }
    }
}

TEST_F(TreeFiles, LongLinesAreReadWhole) {
    // Node texts far beyond any fixed line buffer, at and around the old 999-byte limit.
    TreeOwner root(MakeRootElement(std::string(5000, 'r').c_str()));
    // A child's line adds "0\t" in front of the text, so 997 gives a line of 999 bytes and 998 one
    // of 1000.
    for (const std::size_t size : {997u, 998u, 999u, 1000u, 1001u, 1998u, 70000u, 200000u}) {
        std::string text(size, 'a');
        // The different last byte shows up a lost or shifted tail.
        text.back() = 'z';
        AddNewTreeToNodeEnd(root.get(), MakeRootElement(text.c_str()));
    }
    const std::string p = path("long.tree");
    ASSERT_EQ(TreeToFile(root.get(), p.c_str()), 1);
    ListOwner original(TreeToList(root.get()));
    ListOwner lines(TextFileToList_std(p.c_str()));
    // Comparing the raw lines first separates a reading fault from a fault in building the tree.
    EXPECT_EQ(members(lines.get()), members(original.get()));
    TreeOwner back(FileToTree(p.c_str()));
    ASSERT_NE(back.get(), 0u);
    ListOwner again(TreeToList(back.get()));
    EXPECT_EQ(members(again.get()), members(original.get()));
}

TEST_F(TreeFiles, RoundTripKeepsEveryByteButLineEnds) {
    TreeOwner root(MakeRootElement("r\xff\x80"));
    AddNewTreeToNodeEnd(root.get(), MakeRootElement("\ttab first"));
    AddNewTreeToNodeEnd(root.get(), MakeRootElement("line\nbreak"));
    const std::string p = path("bytes.tree");
    ASSERT_EQ(TreeToFile(root.get(), p.c_str()), 1);
    // In the second line the first tab ends the parent number and the next one belongs to the
    // text.
    EXPECT_EQ(read(p), "-1\tr\xff\x80\n0\t\ttab first\n0\tline\nbreak\n");
    // The LF inside a text splits its line: the piece without a tab makes the file invalid.
    EXPECT_EQ(FileToTree(p.c_str()), 0u);
    // "*1" names the second child, the one with the LF; once that is replaced, the same tree
    // survives the round trip.
    std::string first = "*1";
    RepOnAddress(root.get(), first.data(), "line break");
    ASSERT_EQ(TreeToFile(root.get(), p.c_str()), 1);
    TreeOwner back(FileToTree(p.c_str()));
    EXPECT_EQ(shape(back.get()), "r\xff\x80(\ttab first,line break)");
}

}  // namespace
