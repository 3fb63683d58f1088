// Trees far deeper and wider than any recursion could take: a chain of a million levels and a
// root with a great many children go through every conversion, copy, file round trip and
// release without touching the machine stack by depth, and without leaving records behind.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

// The build sets the sizes: a million levels normally, fewer under the sanitizers, where every
// step costs many times as much (still far beyond what a recursion by depth survives).
constexpr int chain_levels = ARBOR_SCALE_LEVELS;
constexpr int wide_children = ARBOR_SCALE_LEVELS / 5;

// Checks that list is the tree list of a chain (line i the child of line i - 1) or of a root
// with children (every line after the first the child of line 0), node texts "0", "1", ...
void expect_lines(uint32_t list, int count, bool chain) {
    ASSERT_EQ(LenStrP(list), count);
    int i = 0;
    char text[32];
    char expected[32];
    for (uint32_t r = list; r != 0; r = GetNextP(r), ++i) {
        const int parent = i == 0 ? -1 : chain ? i - 1 : 0;
        std::snprintf(expected, sizeof expected, "%d\t%d", parent, i);
        if (SizeOnPosStrP(r, 0) >= static_cast<int>(sizeof text) ||
            READonPosStrP(r, 0, text) != 1 || std::strcmp(text, expected) != 0) {
            FAIL() << "line " << i << " is not " << expected;
        }
    }
    EXPECT_EQ(i, count);
}

// A file name of this process's own, so that test runs side by side never share a file.
std::string temp_file(const char *name) {
    const std::string own = std::to_string(::getpid()) + "-" + name;
    return (std::filesystem::temp_directory_path() / own).string();
}

void round_trips(uint32_t root, int count, bool chain, const char *file) {
    {
        ListOwner list(TreeToList(root));
        expect_lines(list.get(), count, chain);
        TreeOwner rebuilt(ListToTree(list.get()));
        ASSERT_NE(rebuilt.get(), 0u);
        ListOwner again(TreeToList(rebuilt.get()));
        expect_lines(again.get(), count, chain);
    }
    {
        TreeOwner copy(CopyTree(root, 0));
        ASSERT_NE(copy.get(), 0u);
        ListOwner list(TreeToList(copy.get()));
        expect_lines(list.get(), count, chain);
    }
    const std::string path = temp_file(file);
    ASSERT_EQ(TreeToFile(root, path.c_str()), 1);
    TreeOwner read(FileToTree(path.c_str()));
    std::remove(path.c_str());
    ASSERT_NE(read.get(), 0u);
    ListOwner list(TreeToList(read.get()));
    expect_lines(list.get(), count, chain);
}

TEST(TreeScale, DeepChain) {
    const std::uint32_t before = records_in_use();
    TreeOwner root(MakeRootElement("0"));
    uint32_t deepest = root.get();
    for (int i = 1; i < chain_levels; ++i) {
        const uint32_t child = MakeRootElement(std::to_string(i).c_str());
        ASSERT_EQ(AddNewTreeToNodeEnd(deepest, child), 1);
        deepest = child;
    }
    EXPECT_EQ(FindRoot(deepest), root.get());
    // The deepest node's address has a step per level, and leads back to it.
    std::string address(2 * static_cast<std::size_t>(chain_levels), '\0');
    ASSERT_EQ(WhatIsMyWay(deepest, address.data()), 1);
    address.resize(address.find('\0'));
    ASSERT_EQ(address.size(), 2 * static_cast<std::size_t>(chain_levels - 1));
    EXPECT_EQ(address.find_first_not_of("*0"), std::string::npos);
    EXPECT_EQ(GetNodeAddress(root.get(), address.data()), deepest);
    round_trips(root.get(), chain_levels, true, "arbor-scale-chain.tree");

    // The in-place conversion leaves the line numbers, which here are the texts again.
    ListOwner list(TreeToList_(root.get(), 0));
    expect_lines(list.get(), chain_levels, true);

    // Taking the chain out below the root releases it level by level.
    ASSERT_EQ(DelTreeInNode(root.get(), 0), 1);
    EXPECT_EQ(LenInNode(root.get()), 0);
    EXPECT_EQ(DelTree(root.release()), 1);
    DELallStrP(list.get());
    list.get() = 0;
    EXPECT_EQ(records_in_use(), before);
}

TEST(TreeScale, RootWithManyChildren) {
    const std::uint32_t before = records_in_use();
    TreeOwner root(MakeRootElement("0"));
    for (int i = 1; i < wide_children; ++i) {
        ASSERT_EQ(AddNewTreeToNodeEnd(root.get(), MakeRootElement(std::to_string(i).c_str())), 1);
    }
    EXPECT_EQ(LenInNode(root.get()), wide_children - 1);
    const uint32_t last = GetOneOfNextAddresses(root.get(), wide_children - 2);
    EXPECT_EQ(WhatIsMyNumber(last), wide_children - 2);
    char address[16];
    ASSERT_EQ(WhatIsMyWay(last, address), 1);
    EXPECT_EQ(address, '*' + std::to_string(wide_children - 2));
    round_trips(root.get(), wide_children, false, "arbor-scale-wide.tree");
    EXPECT_EQ(DelTree(root.release()), 1);
    EXPECT_EQ(records_in_use(), before);
}

}  // namespace
