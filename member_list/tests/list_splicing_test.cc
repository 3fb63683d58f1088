// Splicing chains through GetNextP/SetNextP, as a tree library does with a node's children:
// the counts and tails of every chain involved stay true, and splices that would share a
// record between chains or close a cycle are refused.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_test_support.h"

namespace {

using dbferry::member_list::testing::ListOwner;
using dbferry::member_list::testing::make_list;
using dbferry::member_list::testing::members;
using Texts = std::vector<std::string>;

// The way a tree inserts a child: the records from member 2 on are handled as a list of their
// own, changed by position, and its first record is stored back after member 1.
TEST(ListSplicing, ChildrenChainEditedThroughASublistHandle) {
    struct Case {
        const char *name;
        Texts before;
        bool insert;
        int position;
        Texts after;
    };
    const Case cases[] = {
        {"insert before the first child",
         {"d", "p", "c0", "c1"},
         true,
         0,
         {"d", "p", "X", "c0", "c1"}},
        {"insert between children", {"d", "p", "c0", "c1"}, true, 1, {"d", "p", "c0", "X", "c1"}},
        {"insert after the last child", {"d", "p", "c0"}, true, 1, {"d", "p", "c0", "X"}},
        {"insert the first child", {"d", "p"}, true, 0, {"d", "p", "X"}},
        {"remove the first child", {"d", "p", "c0", "c1"}, false, 0, {"d", "p", "c1"}},
        {"remove the last child", {"d", "p", "c0", "c1"}, false, 1, {"d", "p", "c0"}},
        {"remove the only child", {"d", "p", "c0"}, false, 0, {"d", "p"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListOwner node(make_list(c.before));
        uint32_t chain = SEEKMemberP(node.get(), 2);
        const uint32_t member1 = SEEKMemberP(node.get(), 1);
        if (c.insert) {
            ASSERT_EQ(ADDStrP1(&chain, "X", c.position, 2), 1);
        } else {
            ASSERT_EQ(DELStrP(&chain, c.position), 1);
        }
        ASSERT_EQ(SetNextP(member1, chain), 1);
        EXPECT_EQ(GetNextP(member1), chain);
        EXPECT_EQ(members(node.get()), c.after);
        EXPECT_EQ(LenStrP(node.get()), static_cast<int>(c.after.size()));
        ASSERT_EQ(ADDendStrP(node.get(), "end"), 1);
        EXPECT_EQ(members(node.get()).back(), "end");
        EXPECT_EQ(LenStrP(node.get()), static_cast<int>(c.after.size()) + 1);
    }
}

TEST(ListSplicing, CuttingAChainMakesTwoLists) {
    ListOwner front(make_list({"a", "b", "c", "d"}));
    const uint32_t second = SEEKMemberP(front.get(), 1);
    ListOwner back(GetNextP(second));
    ASSERT_EQ(SetNextP(second, 0), 1);
    EXPECT_EQ(members(front.get()), (Texts{"a", "b"}));
    EXPECT_EQ(members(back.get()), (Texts{"c", "d"}));
    EXPECT_EQ(LenStrP(front.get()), 2);
    EXPECT_EQ(LenStrP(back.get()), 2);
    ASSERT_EQ(ADDendStrP(front.get(), "b2"), 1);
    ASSERT_EQ(ADDendStrP(back.get(), "d2"), 1);
    EXPECT_EQ(members(front.get()), (Texts{"a", "b", "b2"}));
    EXPECT_EQ(members(back.get()), (Texts{"c", "d", "d2"}));
}

TEST(ListSplicing, JoiningListsAndReplacingATail) {
    ListOwner first(make_list({"a", "b"}));
    uint32_t second = make_list({"x", "y"});
    ASSERT_EQ(SetNextP(SEEKMemberP(first.get(), 1), second), 1);
    EXPECT_EQ(members(first.get()), (Texts{"a", "b", "x", "y"}));
    EXPECT_EQ(LenStrP(first.get()), 4);
    // Pointing member 0 elsewhere hands the old rest back as a list of its own.
    ListOwner third(make_list({"z"}));
    const uint32_t old_rest = GetNextP(first.get());
    ASSERT_EQ(SetNextP(first.get(), third.get()), 1);
    third.get() = 0;  // now part of first
    ListOwner rest(old_rest);
    EXPECT_EQ(members(first.get()), (Texts{"a", "z"}));
    EXPECT_EQ(members(rest.get()), (Texts{"b", "x", "y"}));
    EXPECT_EQ(LenStrP(rest.get()), 3);
    ASSERT_EQ(ADDendStrP(rest.get(), "w"), 1);
    EXPECT_EQ(members(rest.get()), (Texts{"b", "x", "y", "w"}));
}

TEST(ListSplicing, SharedRecordsAndCyclesAreRefused) {
    ListOwner list(make_list({"a", "b", "c"}));
    ListOwner other(make_list({"x", "y"}));
    const uint32_t last = SEEKMemberP(list.get(), 2);
    EXPECT_EQ(SetNextP(last, list.get()), 0);                   // cycle through the head
    EXPECT_EQ(SetNextP(last, last), 0);                         // cycle on itself
    EXPECT_EQ(SetNextP(last, SEEKMemberP(other.get(), 1)), 0);  // y already follows x
    EXPECT_EQ(SetNextP(last, 0xFFFFFF00u), 0);                  // no such record
    EXPECT_EQ(members(list.get()), (Texts{"a", "b", "c"}));
    EXPECT_EQ(members(other.get()), (Texts{"x", "y"}));
}

TEST(ListSplicing, ReleasingTheRestOfAChainShortensIt) {
    ListOwner list(make_list({"a", "b", "c", "d"}));
    ASSERT_EQ(DELallStrP(SEEKMemberP(list.get(), 2)), 1);
    EXPECT_EQ(members(list.get()), (Texts{"a", "b"}));
    EXPECT_EQ(LenStrP(list.get()), 2);
    ASSERT_EQ(ADDendStrP(list.get(), "c2"), 1);
    EXPECT_EQ(members(list.get()), (Texts{"a", "b", "c2"}));
}

TEST(ListSplicing, LongListsGrowAndShrinkFromBothEnds) {
    constexpr int n = 200000;
    ListOwner list(CRbegStrP("0"));
    for (int i = 1; i < n; ++i) {
        ASSERT_EQ(ADDendStrP1(list.get(), &i, static_cast<int>(sizeof i)), 1);
    }
    EXPECT_EQ(LenStrP(list.get()), n);
    int last = 0;
    ASSERT_EQ(READonPosStrP1(list.get(), n - 1, &last, static_cast<int>(sizeof last)), 1);
    EXPECT_EQ(last, n - 1);
    for (int i = 0; i < n / 2; ++i) {
        ASSERT_EQ(DELStrP(&list.get(), 0), 1);
    }
    EXPECT_EQ(LenStrP(list.get()), n - n / 2);
}

}  // namespace
