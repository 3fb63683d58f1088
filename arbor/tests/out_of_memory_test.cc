// Running out of memory at every allocation in turn: each operation either succeeds with its
// whole result or fails with nothing changed and no member record left behind. The program
// replaces the global allocation functions, so it is a test program of its own.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>

#include "member_list/tests/failing_allocation.h"
#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;
namespace fs = std::filesystem;
using dbferry::testing::allocations_left;

// Texts longer than any string's inline storage, so that every node text is an allocation.
const Texts lines = {
    "-1\troot text of some length",      "0\tfirst child text, long enough",
    "1\tgrandchild text, long enough",   "1\tsecond grandchild text, long",
    "0\tsecond child text, long enough", "4\tlast grandchild text, long enough",
};
const char *const tree_shape =
    "root text of some length(first child text, long enough(grandchild text, long enough,second "
    "grandchild text, long),second child text, long enough(last grandchild text, long enough))";

// Serves both as the input file written in SetUp and as the output expected from TreeToFile. Each
// line ends in a newline, the last one included.
std::string file_bytes() {
    std::string out;
    for (const std::string &line : lines) {
        out += line + "\n";
    }
    return out;
}

std::string read_file(const std::string &path) {
    // Binary mode keeps newline bytes as they are, so the comparison is exact on any platform.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one operation with room for 0, 1, 2, ... allocations until it succeeds. attempt runs
// under the limit and returns true on success; verify then checks the whole result (and
// releases it). On failure, what state describes must be as before and no record may be left.
void at_every_allocation(const std::function<bool()> &attempt, const std::function<void()> &verify,
                         const std::function<std::string()> &state) {
    // The upper bound turns an operation that can never succeed into a test failure instead of an
    // endless loop.
    for (long room = 0; room < 100000; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " allocations");
        // Described before the limit is set, because building this string may allocate too.
        const std::string before_state = state();
        const std::uint32_t before = records_in_use();
        allocations_left = room;
        const bool succeeded = attempt();
        // -1 lifts the limit again. This must come before verify, the state check and the
        // assertions, which need memory themselves.
        allocations_left = -1;
        if (succeeded) {
            verify();
            return;
        }
        // A failed ASSERT leaves only this helper, so the calling test goes on with its next
        // operation.
        ASSERT_EQ(records_in_use(), before);
        ASSERT_EQ(state(), before_state);
    }
    FAIL() << "never succeeded";
}

// For operations where the record count alone is checked after a failure.
const auto no_state = [] { return std::string(); };

// Gives each test the same content in three forms: a list of lines, the tree built from it and a
// file holding the same text. All three are made without an allocation limit and removed
// afterwards.
class OutOfMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = make_list(lines);
        tree_ = ListToTree(list_);
        ASSERT_EQ(shape(tree_), tree_shape);
        // The process id keeps test processes running at the same time from using one another's
        // file.
        path_ = (fs::temp_directory_path() / ("arbor-oom-" + std::to_string(::getpid()) + ".tree"))
                    .string();
        std::ofstream(path_, std::ios::binary) << file_bytes();
    }
    void TearDown() override {
        DelTree(tree_);
        DELallStrP(list_);
        std::remove(path_.c_str());
    }
    std::string tree_state() const { return shape(tree_); }

    uint32_t list_ = 0;
    uint32_t tree_ = 0;
    std::string path_;
};

TEST_F(OutOfMemory, MakeAndLinkNodes) {
    uint32_t node = 0;
    at_every_allocation(
        [&] { return (node = MakeRootElement("a node text longer than sixteen bytes")) != 0; },
        [&] {
            EXPECT_EQ(data_of(node), "a node text longer than sixteen bytes");
            DelTree(node);
        },
        no_state);
    // Owned by the tree once the insert succeeds, so TearDown releases it with tree_.
    const uint32_t spare = MakeRootElement("spare");
    // Position 1 lies between the two existing children, so a failed insert would show in the
    // tree's shape.
    at_every_allocation([&] { return AddTreeToNode(tree_, spare, 1) == 1; },
                        [&] { EXPECT_EQ(GetOneOfNextAddresses(tree_, 1), spare); },
                        [&] { return tree_state(); });
    at_every_allocation(
        [&] {
            // A local array allocates nothing, so the limit is spent on the operation alone, and
            // each attempt starts from unedited text.
            char address[] = "*1";
            return AddToEndOnAddress(tree_, address, "appended text, long enough") == 1;
        },
        [&] {
            // "*1" is the spare node inserted above, until now without children.
            EXPECT_EQ(data_of(GetOneOfNextAddresses(spare, 0)), "appended text, long enough");
        },
        [&] { return tree_state(); });
    at_every_allocation(
        [&] {
            // Names the second child of the first child, "second grandchild text, long".
            char address[] = "*0*1";
            return RepOnAddress(tree_, address, "replacing text, long enough!") == 1;
        },
        [&] {
            EXPECT_EQ(data_of(GetOneOfNextAddresses(GetOneOfNextAddresses(tree_, 0), 1)),
                      "replacing text, long enough!");
        },
        [&] { return tree_state(); });
}

TEST_F(OutOfMemory, TreeToList) {
    uint32_t list = 0;
    // The state includes PR_3, so a failed conversion must leave that variable as it was, along
    // with the tree.
    at_every_allocation([&] { return (list = TreeToList(tree_)) != 0; },
                        [&] {
                            EXPECT_EQ(members(list), lines);
                            DELallStrP(list);
                        },
                        [&] { return tree_state() + std::to_string(PR_3); });
}

TEST_F(OutOfMemory, InPlaceConversion) {
    // The list starts with one member, so the test shows that a failed conversion takes back only
    // what it added.
    const uint32_t given = make_list({"kept member"});
    uint32_t copy = CopyTree(tree_, 0);
    auto given_members = [&] {
        std::string out;
        for (const std::string &m : members(given)) {
            out += m + "|";
        }
        return out;
    };
    Texts expected = {"kept member"};
    for (const std::string &line : lines) {
        expected.push_back(line);
    }
    // The line numbers go on from the kept member.
    expected[1] = "-1" + lines[0].substr(2);
    // The kept member takes index 0 and moves every tree line down by one, so parent numbers grow
    // by one: "4" for the last grandchild becomes "5".
    for (std::size_t i = 2; i < expected.size(); ++i) {
        const std::size_t tab = lines[i - 1].find('\t');
        expected[i] =
            std::to_string(std::stoi(lines[i - 1].substr(0, tab)) + 1) + lines[i - 1].substr(tab);
    }
    // Each attempt works on a fresh copy: the conversion leaves line numbers in the nodes.
    uint32_t result = 0;
    // Written out instead of using at_every_allocation, because the tree must be replaced before
    // each attempt and outside the limit.
    for (long room = 0;; ++room) {
        SCOPED_TRACE(room);
        DelTree(copy);
        copy = CopyTree(tree_, 0);
        // Counted after the fresh copy is made, so the copy's own records do not look like a leak.
        const std::uint32_t before = records_in_use();
        allocations_left = room;
        result = TreeToList_(copy, given);
        allocations_left = -1;
        if (result != 0) {
            break;
        }
        ASSERT_EQ(records_in_use(), before);
        ASSERT_EQ(given_members(), "kept member|");
        // After a failure PR_3 must hold the handle of the given list.
        ASSERT_EQ(PR_3, given);
    }
    EXPECT_EQ(members(given), expected);
    // The tree and the filled list are released separately.
    DelTree(copy);
    DELallStrP(given);
}

// The state is the source tree's shape, which a failed copy must leave alone. The expected copy
// has the same shape.
TEST_F(OutOfMemory, CopyTree) {
    uint32_t copy = 0;
    at_every_allocation([&] { return (copy = CopyTree(tree_, 0)) != 0; },
                        [&] {
                            EXPECT_EQ(shape(copy), tree_shape);
                            DelTree(copy);
                        },
                        [&] { return tree_state(); });
}

TEST_F(OutOfMemory, ListToTreeAndFileToTree) {
    uint32_t tree = 0;
    // Shared by the list and the file conversion, since both sources hold the same lines and must
    // give the same tree.
    auto verify_tree = [&] {
        EXPECT_EQ(shape(tree), tree_shape);
        DelTree(tree);
    };
    at_every_allocation([&] { return (tree = ListToTree(list_)) != 0; }, verify_tree, no_state);
    at_every_allocation([&] { return (tree = FileToTree(path_.c_str())) != 0; }, verify_tree,
                        no_state);
    uint32_t list = 0;
    at_every_allocation([&] { return (list = TextFileToList_std(path_.c_str())) != 0; },
                        [&] {
                            EXPECT_EQ(members(list), lines);
                            DELallStrP(list);
                        },
                        no_state);
}

TEST_F(OutOfMemory, TreeToFile) {
    at_every_allocation(
        [&] {
            // SetUp wrote the very bytes expected here, so without this removal an attempt that
            // wrote nothing could still pass the comparison.
            std::remove(path_.c_str());
            return TreeToFile(tree_, path_.c_str()) == 1;
        },
        [&] { EXPECT_EQ(read_file(path_), file_bytes()); }, [&] { return tree_state(); });
}

TEST_F(OutOfMemory, WriteAnAddress) {
    // Child 1 of child 0, hence the address "*0*1".
    const uint32_t deep = GetOneOfNextAddresses(GetOneOfNextAddresses(tree_, 0), 1);
    char buffer[32] = "unchanged";
    at_every_allocation(
        [&] {
            // Each attempt starts from the same text, and the state is the buffer itself, so a
            // failed call that wrote even part of an address would be noticed.
            std::strcpy(buffer, "unchanged");
            return WhatIsMyWay(deep, buffer) == 1;
        },
        [&] { EXPECT_STREQ(buffer, "*0*1"); }, [&] { return std::string(buffer); });
}

}  // namespace
