// The walks, the children's texts and the comparison with allocation failing at each step in
// turn: a collecting walk keeps, in order, the addresses it could add; the children's texts come
// whole or not at all; a comparison that runs out of memory says so (-1) instead of giving an
// answer; no member record is left behind. The program replaces the global allocation
// functions, so it is a test program of its own.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <string>

#include "member_list/tests/failing_allocation.h"
#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;
using dbferry::testing::allocations_left;

// A spine of levels nodes, each but the last with the spine's next node and then a leaf as its
// children; deep enough that addresses outgrow a string's inline storage.
uint32_t spine(int levels) {
    const uint32_t root = MakeRootElement("spine");
    uint32_t at = root;
    for (int i = 1; i < levels; ++i) {
        const uint32_t next = MakeRootElement("spine");
        AddNewTreeToNodeEnd(at, next);
        AddNewTreeToNodeEnd(at, MakeRootElement("leaf"));
        at = next;
    }
    return root;
}

bool in_order_within(const Texts &part, const Texts &whole) {
    std::size_t i = 0;
    for (const std::string &s : whole) {
        i += i < part.size() && part[i] == s;
    }
    return i == part.size();
}

TEST(WalksOutOfMemory, WalkKeepsTheAddressesItAdded) {
    TreeOwner tree{spine(14)};
    const auto walks = {+[](uint32_t n) { return WaysInTreeToList(n, 0); },
                        +[](uint32_t n) { return SearchInTree(n, "leaf", 0); },
                        +[](uint32_t n) { return SearchEndsInTree(n, 0); },
                        +[](uint32_t n) { return NodesOnLevelToList(n, 13, 0); }};
    for (auto walk : walks) {
        ListOwner full_list{walk(tree.get())};
        const Texts full = members(full_list.get());
        ASSERT_FALSE(full.empty());
        bool saw_part = false;  // a walk cut short that still returned addresses
        for (long room = 0;; ++room) {
            SCOPED_TRACE("room for " + std::to_string(room) + " allocations");
            const std::uint32_t before = records_in_use();
            allocations_left = room;
            const uint32_t list = walk(tree.get());
            allocations_left = -1;
            const Texts got = list == 0 ? Texts() : members(list);
            EXPECT_TRUE(in_order_within(got, full));
            EXPECT_EQ(records_in_use() - before, got.size());
            if (list != 0) {
                DELallStrP(list);
            }
            if (got == full) {
                EXPECT_GT(room, 0);
                break;
            }
            saw_part = saw_part || !got.empty();
            ASSERT_LT(room, 10000);
        }
        EXPECT_TRUE(saw_part);
    }
}

TEST(WalksOutOfMemory, ChildrenTextsComeWholeOrNotAtAll) {
    const std::string long_text(40, 'c');
    TreeOwner tree{MakeRootElement("root")};
    for (int k = 0; k < 5; ++k) {
        AddNewTreeToNodeEnd(tree.get(), MakeRootElement((long_text + std::to_string(k)).c_str()));
    }
    for (long room = 0;; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " allocations");
        const std::uint32_t before = records_in_use();
        char address[] = "* ";
        allocations_left = room;
        ListOwner list{NodesFromNodeToList(tree.get(), address)};
        allocations_left = -1;
        if (list.get() == 0) {
            EXPECT_EQ(records_in_use(), before);
            ASSERT_LT(room, 10000);
            continue;
        }
        EXPECT_EQ(members(list.get()).size(), 5u);
        EXPECT_EQ(members(list.get()).back(), long_text + "4");
        EXPECT_GT(room, 0);
        break;
    }
}

TEST(WalksOutOfMemory, ComparisonFailsRatherThanAnswersWrongly) {
    TreeOwner first{spine(300)};
    TreeOwner second{spine(300)};
    for (long room = 0;; ++room) {
        SCOPED_TRACE("room for " + std::to_string(room) + " allocations");
        allocations_left = room;
        const int result = CompareTrees(first.get(), second.get(), 0);
        allocations_left = -1;
        ASSERT_NE(result, 1);
        if (result == 0) {
            EXPECT_GT(room, 0);
            break;
        }
        ASSERT_LT(room, 10000);
    }
}

}  // namespace
