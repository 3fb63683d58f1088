// The tree list: converting trees to it (on a copy and in place), copying trees, building trees
// from lists (and refusing malformed ones), hanging a list under a node, and lower-casing.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <string>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

TEST(TreeList, ExampleTreeGivesItsFourMembers) {
    Example t;
    ListOwner list(TreeToList(t.r));
    EXPECT_EQ(members(list.get()), example_list);
    EXPECT_EQ(PR_3, list.get());
    // The caller's tree keeps its texts, and the copy the conversion worked on is gone.
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
}

TEST(TreeList, ConversionLeavesNoCopyBehind) {
    Example t;
    const std::uint32_t before = records_in_use();
    const uint32_t list = TreeToList(t.r);
    EXPECT_EQ(records_in_use(), before + 4);
    DELallStrP(list);
}

TEST(TreeList, SmallTrees) {
    const struct {
        Texts lines;  // the tree is built from these, and must give them back
    } cases[] = {
        {{"-1\tA"}},
        {{"-1\t"}},
        {{"-1\ta\tb\t"}},
        {{"-1\tR", "0\tX", "0\tY", "0\tZ"}},
        {{"-1\tR", "0\t1", "1\t2", "2\t3", "3\t4"}},
        {{"-1\tR", "0\tA", "1\tA1", "1\tA2", "0\tB", "4\tB1", "5\tB11", "0\tC"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.front() + " ... " + std::to_string(c.lines.size()));
        ListOwner source(make_list(c.lines));
        TreeOwner tree(ListToTree(source.get()));
        ASSERT_NE(tree.get(), 0u);
        EXPECT_EQ(members(source.get()), c.lines);  // the list is not changed
        ListOwner back(TreeToList(tree.get()));
        EXPECT_EQ(members(back.get()), c.lines);
    }
}

TEST(TreeList, BuildTheExampleAndRelatives) {
    const struct {
        Texts lines;
        const char *shape;
    } cases[] = {
        {example_list, "R(X(Z),Y)"},
        {{"-1\tA"}, "A"},
        {{"-1\t"}, ""},
        {{"-1\tdata\twith\ttabs"}, "data\twith\ttabs"},
        {{"-1\tR", "0\tX", "0\tY"}, "R(X,Y)"},
        // Lines may come in any order in which a parent precedes its children.
        {{"-1\tR", "0\tX", "0\tY", "2\tY1", "1\tX1"}, "R(X(X1),Y(Y1))"},
        // The parent field reads as atoi reads it; no leading digits read as 0.
        {{"-1\tR", "0\tX", "x\tY", " 1junk\tZ"}, "R(X(Z),Y)"},
        {{"-5\tR"}, "R"},
        // Leading tabs before the parent field are skipped; the data starts after the first.
        {{"-1\tR", "\t0\tX"}, "R(0\tX)"},
        {{"-1\tR", "0\t"}, "R()"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        ListOwner list(make_list(c.lines));
        TreeOwner tree(ListToTree(list.get()));
        ASSERT_NE(tree.get(), 0u);
        EXPECT_EQ(shape(tree.get()), c.shape);
    }
}

TEST(TreeList, MalformedListsBuildNothingAndLeaveNothing) {
    const struct {
        const char *why;
        Texts lines;
    } cases[] = {
        {"first parent not negative", {"0\tR"}},
        {"first parent positive", {"3\tR"}},
        {"parent is the line itself", {"-1\tR", "1\tX"}},
        {"parent is a later line", {"-1\tR", "0\tX", "3\tY", "0\tZ"}},
        {"later line with negative parent", {"-1\tR", "-1\tX"}},
        {"no tab", {"-1\tR", "0"}},
        {"no tab in the first line", {"-1"}},
        {"empty member", {"-1\tR", ""}},
        {"only tabs", {"-1\tR", "\t\t"}},
        {"failure after several good lines", {"-1\tR", "0\tA", "1\tB", "2\tC", "9\tD"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ListOwner list(make_list(c.lines));
        const std::uint32_t before = records_in_use();
        EXPECT_EQ(ListToTree(list.get()), 0u);
        EXPECT_EQ(records_in_use(), before);
        EXPECT_EQ(members(list.get()), c.lines);
    }
    EXPECT_EQ(ListToTree(0), 0u);
}

TEST(TreeList, InPlaceConversionLeavesLineNumbersInTheNodes) {
    Example t;
    PR_3 = 12345;
    ListOwner list(TreeToList_(t.r, 0));
    EXPECT_EQ(members(list.get()), example_list);
    EXPECT_EQ(PR_3, list.get());
    EXPECT_EQ(shape(t.r), "0(1(2),3)");
}

TEST(TreeList, InPlaceConversionAppendsToAGivenList) {
    Example t;
    ListOwner list(make_list({"first", "second"}));
    EXPECT_EQ(TreeToList_(t.r, list.get()), list.get());
    EXPECT_EQ(PR_3, list.get());
    // Line numbers go on from the members already there.
    EXPECT_EQ(members(list.get()), (Texts{"first", "second", "-1\tR", "2\tX", "3\tZ", "2\tY"}));
    EXPECT_EQ(shape(t.r), "2(3(4),5)");
}

TEST(TreeList, InPlaceConversionFailures) {
    PR_3 = 777;
    EXPECT_EQ(TreeToList_(0, 0), 0u);
    EXPECT_EQ(PR_3, 777u);  // node 0 returns before the variable is set
    ListOwner list(make_list({"a"}));
    EXPECT_EQ(TreeToList_(0, list.get()), 0u);
    EXPECT_EQ(PR_3, 777u);
}

TEST(TreeList, SubtreeIsConvertedAsADetachedRoot) {
    Example t;
    ListOwner list(TreeToList(t.x));
    EXPECT_EQ(members(list.get()), (Texts{"-1\tX", "0\tZ"}));
    ListOwner in_place(TreeToList_(t.x, 0));
    EXPECT_EQ(members(in_place.get()), (Texts{"-1\tX", "0\tZ"}));
    EXPECT_EQ(shape(t.r), "R(0(1),Y)");
}

TEST(TreeList, ConversionFailuresLeaveTheVariable) {
    PR_3 = 4242;
    EXPECT_EQ(TreeToList(0), 0u);
    EXPECT_EQ(PR_3, 4242u);
}

TEST(CopyTree, CopyIsNewAndEqual) {
    Example t;
    TreeOwner copy(CopyTree(t.r, 0));
    ASSERT_NE(copy.get(), 0u);
    EXPECT_NE(copy.get(), t.r);
    EXPECT_EQ(shape(copy.get()), "R(X(Z),Y)");
    EXPECT_EQ(GetPrevAddress(copy.get()), 0u);
    // Changing the copy leaves the source alone.
    std::string z = "*0*0";
    RepOnAddress(copy.get(), z.data(), "changed");
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
    EXPECT_EQ(CopyTree(0, 0), 0u);
}

TEST(CopyTree, SubtreeIsCopiedAsADetachedRoot) {
    Example t;
    TreeOwner copy(CopyTree(t.x, 0));
    EXPECT_EQ(shape(copy.get()), "X(Z)");
    EXPECT_EQ(GetPrevAddress(copy.get()), 0u);
}

TEST(CopyTree, IntoADestinationByTheParentsAddress) {
    Example t;
    // The destination mirrors R's level: the copy of X goes under the node that X's parent's
    // address ("*") names, and Z under the node that X's address ("*0") names.
    TreeOwner destination(MakeRootElement("D"));
    EXPECT_EQ(CopyTree(t.x, destination.get()), destination.get());
    EXPECT_EQ(shape(destination.get()), "D(X(Z))");
    // Y's parent's address "*" names D again; Y goes last.
    EXPECT_EQ(CopyTree(t.y, destination.get()), destination.get());
    EXPECT_EQ(shape(destination.get()), "D(X(Z),Y)");
    // Z's parent's address "*0" names the copy of X.
    EXPECT_EQ(CopyTree(t.z, destination.get()), destination.get());
    EXPECT_EQ(shape(destination.get()), "D(X(Z,Z),Y)");
}

TEST(CopyTree, DescendantsFollowTheirParentsAddressesInTheDestination) {
    Example t;
    // D already has a child A, so "*0" (X's address) names A there, not the new copy of X:
    // Z goes under A.
    TreeOwner destination(MakeRootElement("D"));
    AddNewTreeToNodeEnd(destination.get(), MakeRootElement("A"));
    EXPECT_EQ(CopyTree(t.x, destination.get()), destination.get());
    EXPECT_EQ(shape(destination.get()), "D(A(Z),X)");
    // Y is child 1 of R: "*1" names the copy of X in D, but Y has no children to place.
    TreeOwner second(MakeRootElement("E"));
    const uint32_t y1 = MakeRootElement("Y1");
    AddNewTreeToNodeEnd(t.y, y1);
    EXPECT_EQ(CopyTree(t.y, second.get()), second.get());
    // "*1" names nothing in E(Y): Y1 has nowhere to go and is left out.
    EXPECT_EQ(shape(second.get()), "E(Y)");
}

TEST(CopyTree, DestinationFailures) {
    Example t;
    TreeOwner destination(MakeRootElement("D"));
    const std::uint32_t before = records_in_use();
    // A root has no parent to find in the destination.
    EXPECT_EQ(CopyTree(t.r, destination.get()), 0u);
    // Z's parent's address "*0" names nothing in a childless destination.
    EXPECT_EQ(CopyTree(t.z, destination.get()), 0u);
    // Copying into the source's own tree is refused (it would copy its own copies).
    EXPECT_EQ(CopyTree(t.x, t.r), 0u);
    EXPECT_EQ(CopyTree(t.z, t.y), 0u);
    EXPECT_EQ(records_in_use(), before);
    EXPECT_EQ(shape(destination.get()), "D");
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
}

TEST(AddList, MembersBecomeLastChildren) {
    Example t;
    ListOwner list(make_list({"a", "", "c\td"}));
    std::string address = "* 1 ";
    EXPECT_EQ(AddListOnAddress(t.r, list.get(), address.data()), 1);
    EXPECT_EQ(address.c_str(), std::string("*1"));
    EXPECT_EQ(shape(t.r), "R(X(Z),Y(a,,c\td))");
    // A handle inside a list names the members from it on.
    EXPECT_EQ(AddListOnAddress(t.r, SEEKMemberP(list.get(), 2), address.data()), 1);
    EXPECT_EQ(shape(t.r), "R(X(Z),Y(a,,c\td,c\td))");
}

TEST(AddList, Failures) {
    Example t;
    ListOwner list(make_list({"a"}));
    const std::uint32_t before = records_in_use();
    std::string address = "* 5";
    EXPECT_EQ(AddListOnAddress(t.r, list.get(), address.data()), 0);
    EXPECT_EQ(address.c_str(), std::string("*5"));
    std::string root = "* ";
    EXPECT_EQ(AddListOnAddress(t.r, 0, root.data()), 0);
    EXPECT_EQ(root.c_str(), std::string("* "));  // no member: the address is not looked at
    EXPECT_EQ(AddListOnAddress(0, list.get(), root.data()), 0);
    EXPECT_EQ(AddListOnAddress(t.r, list.get(), nullptr), 0);
    EXPECT_EQ(records_in_use(), before);
    EXPECT_EQ(shape(t.r), "R(X(Z),Y)");
}

TEST(AddList, ANodesOwnChainAddsEachOfItsMembersOnce) {
    TreeOwner root(MakeRootElement("R"));
    std::string address = "*";
    // The node's members are its data and its parent member (a zero block, an empty text).
    EXPECT_EQ(AddListOnAddress(root.get(), root.get(), address.data()), 1);
    EXPECT_EQ(shape(root.get()), "R(R,)");
}

TEST(LowerCase, CodePage866Table) {
    const struct {
        unsigned char in, out;
    } cases[] = {
        {0x41, 0x61}, {0x5A, 0x7A}, {0x4D, 0x6D}, {0x80, 0xA0}, {0x8F, 0xAF}, {0x90, 0xE0},
        {0x9F, 0xEF}, {0xF0, 0xF1}, {0x40, 0x40}, {0x5B, 0x5B}, {0x61, 0x61}, {0xA0, 0xA0},
        {0xAF, 0xAF}, {0xE0, 0xE0}, {0xF1, 0xF1}, {0xFF, 0xFF}, {'0', '0'},   {'9', '9'},
    };
    for (const auto &c : cases) {
        char text[2] = {static_cast<char>(c.in), '\0'};
        ToLOW1(text);
        EXPECT_EQ(static_cast<unsigned char>(text[0]), c.out) << std::hex << int{c.in};
    }
    char word[] = "MiXeD 42\x80\x9F";
    ToLOW1(word);
    EXPECT_STREQ(word, "mixed 42\xA0\xEF");
    ToLOW1(nullptr);
}

}  // namespace
