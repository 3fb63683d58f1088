// Making nodes, linking, inserting, replacing and releasing subtrees, and reading children,
// parents and roots, on the example tree R(X(Z), Y).
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

// Checks the node layout and the structural edits: data in member 0, the parent's handle in member
// 1 and child k in member k + 2. Most tests build a small tree, make one edit, and compare the
// shape as text together with the parent links and positions. A tree that is not linked yet is
// often held by a TreeOwner, which must give it up once another tree takes it over. Record counts
// taken before and after show whether a release left anything behind.
TEST(Nodes, NewRootHoldsItsDataAndAZeroParent) {
    TreeOwner root(MakeRootElement("text"));
    ASSERT_NE(root.get(), 0u);
    // Two members, data and parent, make a childless node, so the child count is the length minus
    // 2.
    EXPECT_EQ(LenStrP(root.get()), 2);
    EXPECT_EQ(LenInNode(root.get()), 0);
    EXPECT_EQ(GetPrevAddress(root.get()), 0u);
    // Starts as ones, so reading zeros proves that the call wrote all four bytes.
    unsigned char parent[4] = {1, 1, 1, 1};
    ASSERT_EQ(READonPosStrP1(root.get(), 1, parent, 4), 1);
    EXPECT_EQ(parent[0] | parent[1] | parent[2] | parent[3], 0);
    char buffer[8];
    EXPECT_EQ(ReadInNode(root.get(), buffer), 1);
    EXPECT_STREQ(buffer, "text");
    EXPECT_EQ(ReadInNode(root.get(), nullptr), 0);
    EXPECT_EQ(ReadInNode(0, buffer), 0);
    EXPECT_EQ(MakeRootElement(nullptr), 0u);
}

TEST(Nodes, BlockDataKeepsEveryByte) {
    const unsigned char data[6] = {0, 'a', 0xff, 0, 7, 0};
    TreeOwner root(MakeRootElement1(data, 6));
    ASSERT_NE(root.get(), 0u);
    unsigned char out[8];
    // The filler shows in out[6] whether the read went past the six bytes asked for.
    std::memset(out, 0xee, sizeof out);
    ASSERT_EQ(ReadInNode1(root.get(), out, 6), 1);
    EXPECT_EQ(std::memcmp(out, data, 6), 0);
    EXPECT_EQ(out[6], 0xee);
    EXPECT_EQ(ReadInNode1(0, out, 6), 0);
    EXPECT_EQ(ReadInNode1(root.get(), nullptr, 6), 0);
    EXPECT_EQ(MakeRootElement1(nullptr, 3), 0u);
    EXPECT_EQ(MakeRootElement1(data, -1), 0u);
    // A null pointer is accepted with length 0 and gives a node with empty data, while length 3
    // above is refused.
    TreeOwner empty(MakeRootElement1(nullptr, 0));
    EXPECT_NE(empty.get(), 0u);
}

TEST(Nodes, ExampleTreeLinksBothWays) {
    Example t;
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
    EXPECT_EQ(LenInNode(t.r), 2);
    EXPECT_EQ(LenStrP(t.r), 4);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, 0), t.x);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, 1), t.y);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, 2), 0u);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, -1), 0u);
    // Child k is member k + 2, so a position this large must be refused before the addition
    // overflows.
    EXPECT_EQ(GetOneOfNextAddresses(t.r, INT_MAX), 0u);
    EXPECT_EQ(GetOneOfNextAddresses(0, 0), 0u);
    EXPECT_EQ(GetPrevAddress(t.z), t.x);
    EXPECT_EQ(GetPrevAddress(t.x), t.r);
    EXPECT_EQ(GetPrevAddress(0), 0u);
    EXPECT_EQ(FindRoot(t.z), t.r);
    EXPECT_EQ(FindRoot(t.r), t.r);
    EXPECT_EQ(FindRoot(0), 0u);
    // No node counts as length 0, and 0 - 2 gives -2, so a negative count tells "no node" from "no
    // children".
    EXPECT_EQ(LenInNode(0), -2);
}

TEST(Nodes, PositionAmongSiblings) {
    Example t;
    const struct {
        uint32_t node;
        int expected;
    } cases[] = {{t.x, 0}, {t.y, 1}, {t.z, 0}, {t.r, -1}, {0, -2}};
    for (const auto &c : cases) {
        EXPECT_EQ(WhatIsMyNumber(c.node), c.expected) << data_of(c.node);
    }
    // A node whose parent member names a node that does not list it.
    TreeOwner stray(MakeRootElement("S"));
    const uint32_t parent = t.r;
    ASSERT_EQ(REPStrP1(stray.get(), &parent, 1, 4), 1);
    // R has two children and neither is stray, so the search runs to its end and gives -3.
    EXPECT_EQ(WhatIsMyNumber(stray.get()), -3);
    // The parent names a node without children.
    const uint32_t leaf = t.y;
    ASSERT_EQ(REPStrP1(stray.get(), &leaf, 1, 4), 1);
    // Y has no children, so the count of 0 gives 0 - 2 = -2 before any search. This result alone
    // does not tell such a node from handle 0.
    EXPECT_EQ(WhatIsMyNumber(stray.get()), -2);
    const uint32_t none = 0;
    // Clears the false parent link before stray's owner releases it.
    REPStrP1(stray.get(), &none, 1, 4);
}

// With two children, positions 0 to 2 are valid. Position 2 equals the count and so appends, while
// 3 is one too far.
TEST(Nodes, InsertAtEveryPosition) {
    const struct {
        int position;
        int result;
        const char *shape;
    } cases[] = {
        {0, 1, "P(N,A,B)"}, {1, 1, "P(A,N,B)"}, {2, 1, "P(A,B,N)"},
        {3, 0, "P(A,B)"},   {-1, 0, "P(A,B)"},  {INT_MAX, 0, "P(A,B)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        TreeOwner p(MakeRootElement("P"));
        const uint32_t a = MakeRootElement("A");
        AddNewTreeToNodeEnd(p.get(), a);
        AddNewTreeToNodeEnd(p.get(), MakeRootElement("B"));
        TreeOwner n(MakeRootElement("N"));
        ASSERT_EQ(AddTreeToNode(p.get(), n.get(), c.position), c.result);
        EXPECT_EQ(shape(p.get()), c.shape);
        if (c.result == 1) {
            EXPECT_EQ(GetPrevAddress(n.get()), p.get());
            EXPECT_EQ(WhatIsMyNumber(n.get()), c.position);
            // A moves up to position 1 only when N goes in before it.
            EXPECT_EQ(WhatIsMyNumber(a), c.position == 0 ? 1 : 0);
            // P's tree now holds N, so its owner must let go or N would be released twice.
            n.release();
        } else {
            // A refused insert must not have touched the parent link of N.
            EXPECT_EQ(GetPrevAddress(n.get()), 0u);
        }
    }
}

// Position 0 of a childless node is also its end, so the first insert takes the append path. The
// later append and front insert check that the list still has a correct end and that P keeps its
// handle.
TEST(Nodes, InsertIntoAChildlessNodeAndAppendAfterIt) {
    TreeOwner p(MakeRootElement("P"));
    const uint32_t only = MakeRootElement("only");
    ASSERT_EQ(AddTreeToNode(p.get(), only, 0), 1);
    EXPECT_EQ(LenInNode(p.get()), 1);
    EXPECT_EQ(GetOneOfNextAddresses(p.get(), 0), only);
    ASSERT_EQ(AddNewTreeToNodeEnd(p.get(), MakeRootElement("last")), 1);
    ASSERT_EQ(AddTreeToNode(p.get(), MakeRootElement("first"), 0), 1);
    EXPECT_EQ(shape(p.get()), "P(first,only,last)");
    EXPECT_EQ(LenStrP(p.get()), 5);
}

TEST(Nodes, LinkingRefusesWhatIsNoSubtree) {
    Example t;
    EXPECT_EQ(AddNewTreeToNodeEnd(t.r, 0), 0);
    EXPECT_EQ(AddNewTreeToNodeEnd(0, t.y), 0);
    // Linking a node under itself would make a cycle, so it is refused.
    EXPECT_EQ(AddNewTreeToNodeEnd(t.r, t.r), 0);
    EXPECT_EQ(AddTreeToNode(t.r, 0, 0), 0);
    // Position 0 does exist, so the failure comes from the missing subtree.
    EXPECT_EQ(RepTreeInNode(t.r, 0, 0), 0u);
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
}

TEST(Nodes, ReplaceAChildKeepsTheFormerOne) {
    Example t;
    TreeOwner w(MakeRootElement("W"));
    // The former child is handed back rather than released, so the caller must take care of it.
    EXPECT_EQ(RepTreeInNode(t.r, w.get(), 0), t.x);
    EXPECT_EQ(shape(t.r), "R(W,Y)");
    EXPECT_EQ(GetPrevAddress(w.get()), t.r);
    // The former child is unchanged and still names its old parent.
    EXPECT_EQ(GetPrevAddress(t.x), t.r);
    EXPECT_EQ(shape(t.x), "X(Z)");
    // W belongs to R's tree from here on, and X, now outside it, gets an owner of its own on the
    // next line.
    w.release();
    TreeOwner x(t.x);
    const uint32_t v = MakeRootElement("V");
    // 2 is the first position past the last child. The other two lie below the range and at the
    // point where adding 2 would overflow.
    for (const int position : {2, -1, INT_MAX}) {
        EXPECT_EQ(RepTreeInNode(t.r, v, position), 0u) << position;
    }
    EXPECT_EQ(shape(t.r), "R(W,Y)");
    EXPECT_EQ(GetPrevAddress(v), 0u);
    // V was refused each time and never linked, so it is released by hand.
    DelTree(v);
}

TEST(Nodes, TakeOutChildren) {
    const struct {
        int position;
        int result;
        const char *shape;
    } cases[] = {{0, 1, "R(Y)"}, {1, 1, "R(X(Z))"}, {2, 0, "R(X(Z),Y)"}, {-1, 0, "R(X(Z),Y)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        // Counted before the example is built. The inner scope then destroys the example, so a
        // removed subtree that was unlinked but not released would show as a surplus.
        const std::uint32_t before = records_in_use();
        {
            Example t;
            EXPECT_EQ(DelTreeInNode(t.r, c.position), c.result);
            EXPECT_EQ(shape(t.r), c.shape);
        }
        EXPECT_EQ(records_in_use(), before);
    }
}

// Removing the only child also removes the end of the list, so the append that follows must attach
// to the new end.
TEST(Nodes, TakeOutTheOnlyChildThenAppend) {
    TreeOwner p(MakeRootElement("P"));
    AddNewTreeToNodeEnd(p.get(), MakeRootElement("A"));
    ASSERT_EQ(DelTreeInNode(p.get(), 0), 1);
    EXPECT_EQ(LenInNode(p.get()), 0);
    EXPECT_EQ(LenStrP(p.get()), 2);
    ASSERT_EQ(AddNewTreeToNodeEnd(p.get(), MakeRootElement("B")), 1);
    EXPECT_EQ(shape(p.get()), "P(B)");
}

TEST(Nodes, ReleaseATreeReleasesEveryRecord) {
    const std::uint32_t before = records_in_use();
    Example t;
    EXPECT_GT(records_in_use(), before);
    // The owner gives up the root first, otherwise it would release the same tree again at the end
    // of the test.
    EXPECT_EQ(DelTree(t.owner.release()), 1);
    EXPECT_EQ(records_in_use(), before);
    EXPECT_EQ(DelTree(0), 0);
}

TEST(Nodes, ReleaseASubtreeLeavesItListedByItsParent) {
    Example t;
    const std::uint32_t before = records_in_use();
    // DelTree works downwards only and does not edit the parent, so R still counts two children
    // and still lists the released handle.
    EXPECT_EQ(DelTree(t.x), 1);
    EXPECT_EQ(records_in_use(), before - 5);  // X: 3 records, Z: 2
    EXPECT_EQ(LenInNode(t.r), 2);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, 0), t.x);
    // Take the stale entry out before the example releases its tree.
    uint32_t chain = SEEKMemberP(t.r, 2);
    // chain starts at R's member 2, the record of child 0, so erasing its member 0 removes just
    // the stale entry.
    ASSERT_EQ(DELStrP(&chain, 0), 1);
}

// Exchanging a child with itself succeeds if that child exists: 0 and 0 work under X, which has Z,
// but fail under Y, which has no children.
TEST(Nodes, ExchangeChildrenThroughAnAddress) {
    const struct {
        const char *address;
        int first, second, result;
        const char *shape;
    } cases[] = {
        {"*", 0, 1, 1, "R(Y,X(Z))"},  {"*", 1, 1, 1, "R(X(Z),Y)"},  {"*", 0, 2, 0, "R(X(Z),Y)"},
        {"*", -1, 0, 0, "R(X(Z),Y)"}, {"*", 0, -2, 0, "R(X(Z),Y)"}, {"*0", 0, 0, 1, "R(X(Z),Y)"},
        {"*1", 0, 0, 0, "R(X(Z),Y)"}, {"*5", 0, 1, 0, "R(X(Z),Y)"}, {"x", 0, 1, 0, "R(X(Z),Y)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        Example t;
        std::string address = c.address;
        EXPECT_EQ(ChangeMembersInTree(t.r, address.data(), c.first, c.second), c.result);
        EXPECT_EQ(shape(t.r), c.shape);
        // Both children stay under the same parent, so the exchange must leave their parent links
        // alone.
        EXPECT_EQ(GetPrevAddress(t.x), t.r);
    }
}

}  // namespace
