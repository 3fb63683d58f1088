// Tests of the collecting walks, the children's texts, the tree comparison and the level count,
// through the C interface only: tables on the small tree R(X(Z), Y), the fast walks against a
// recursive model on generated trees, and deep and wide trees.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <dbferry/str_ex.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

// What a walk gave: the members of its list, nothing for list 0.
using Found = std::optional<Texts>;
// An empty optional stands for handle 0, so a walk that made no list is told apart from a list
// without members. The handle stays with the caller, which keeps it in a ListOwner.
Found collected(uint32_t list) {
    return list == 0 ? Found() : Found(members(list));
}

// A tree as plain data, the model the walks are checked against.
struct Model {
    std::string text;
    // A vector of the type still being defined, allowed since C++17. Children are held by value,
    // so copying a Model copies its whole subtree; the comparison test changes such a copy and
    // leaves the original alone.
    std::vector<Model> children;
};

// Recursive: a child's subtree is finished before it is linked, and children are appended in model
// order, so child k of the node is m.children[k]. The caller owns the returned root. Recursion
// goes as deep as the model, which is why the deep trees further down come from chain() instead.
uint32_t build(const Model &m) {
    const uint32_t node = MakeRootElement(m.text.c_str());
    for (const Model &child : m.children) {
        EXPECT_EQ(AddNewTreeToNodeEnd(node, build(child)), 1);
    }
    return node;
}

// The handle of every node of a built model, in pre-order, with the node's model and address.
struct Placed {
    uint32_t handle;
    // Points into the model passed to place(), so that model must outlive the Placed entries and
    // must not be changed while they are in use.
    const Model *model;
    std::string address;
    // Steps down from the root, which has depth 0; "*0*2" has depth 2.
    int depth;
};
// The root is passed with an empty address, not "*", because each step appends "*" and the child's
// index: "" gives "*0", then "*0*1". Starting from "*" would give "**0". Only the stored address
// of the root is turned into "*".
void place(uint32_t handle, const Model &m, const std::string &address, int depth,
           std::vector<Placed> &out) {
    out.push_back({handle, &m, address.empty() ? "*" : address, depth});
    for (std::size_t k = 0; k < m.children.size(); ++k) {
        // Pairs handle and model by index alone, which holds because build() links children in
        // model order.
        place(GetOneOfNextAddresses(handle, static_cast<int>(k)), m.children[k],
              address + "*" + std::to_string(k), depth + 1, out);
    }
}

// The tree R(X(Z), Y).
Model example() {
    // Each brace pair is a text followed by the list of its children: X holds the one child Z, and
    // Z and Y hold empty lists.
    return {"R", {{"X", {{"Z", {}}}}, {"Y", {}}}};
}

// ---- Collecting walks on the example tree -------------------------------------------------

TEST(CollectingWalks, ExampleTreeTable) {
    Example t;
    struct Case {
        const char *name;
        std::function<uint32_t()> run;
        const uint32_t *variable;
        // An empty optional means that the walk must return handle 0.
        Found expected;
    };
    // Addresses run from the root of the whole tree, not from the start node: the walk from X
    // reports X as "*0". Levels count from the root too, so level 1 from X is X itself and level 0
    // from X finds nothing. Results come in pre-order, a node before its children.
    const std::vector<Case> cases = {
        {"ways from R", [&] { return WaysInTreeToList(t.r, 0); }, &PR,
         std::vector<std::string>{"*", "*0", "*0*0", "*1"}},
        {"ways from X", [&] { return WaysInTreeToList(t.x, 0); }, &PR,
         std::vector<std::string>{"*0", "*0*0"}},
        {"ways from Z", [&] { return WaysInTreeToList(t.z, 0); }, &PR,
         std::vector<std::string>{"*0*0"}},
        {"ways from 0", [&] { return WaysInTreeToList(0, 0); }, &PR, std::nullopt},
        {"leaves from R", [&] { return SearchEndsInTree(t.r, 0); }, &PR_1,
         std::vector<std::string>{"*0*0", "*1"}},
        {"leaves from X", [&] { return SearchEndsInTree(t.x, 0); }, &PR_1,
         std::vector<std::string>{"*0*0"}},
        {"leaves from Y", [&] { return SearchEndsInTree(t.y, 0); }, &PR_1,
         std::vector<std::string>{"*1"}},
        {"leaves from 0", [&] { return SearchEndsInTree(0, 0); }, &PR_1, std::nullopt},
        {"search Z from R", [&] { return SearchInTree(t.r, "Z", 0); }, &PR_0,
         std::vector<std::string>{"*0*0"}},
        {"search R from R", [&] { return SearchInTree(t.r, "R", 0); }, &PR_0,
         std::vector<std::string>{"*"}},
        {"search Z from Y", [&] { return SearchInTree(t.y, "Z", 0); }, &PR_0, std::nullopt},
        {"search absent text", [&] { return SearchInTree(t.r, "Q", 0); }, &PR_0, std::nullopt},
        {"search empty text", [&] { return SearchInTree(t.r, "", 0); }, &PR_0, std::nullopt},
        {"search a prefix of a text", [&] { return SearchInTree(t.r, "ZZ", 0); }, &PR_0,
         std::nullopt},
        {"search from 0", [&] { return SearchInTree(0, "Z", 0); }, &PR_0, std::nullopt},
        {"level 1 from R", [&] { return NodesOnLevelToList(t.r, 1, 0); }, &PR_2,
         std::vector<std::string>{"*0", "*1"}},
        {"level 0 from R", [&] { return NodesOnLevelToList(t.r, 0, 0); }, &PR_2,
         std::vector<std::string>{"*"}},
        {"level 2 from R", [&] { return NodesOnLevelToList(t.r, 2, 0); }, &PR_2,
         std::vector<std::string>{"*0*0"}},
        {"level 5 from R", [&] { return NodesOnLevelToList(t.r, 5, 0); }, &PR_2, std::nullopt},
        {"level -1 from R", [&] { return NodesOnLevelToList(t.r, -1, 0); }, &PR_2, std::nullopt},
        {"level 1 from X", [&] { return NodesOnLevelToList(t.x, 1, 0); }, &PR_2,
         std::vector<std::string>{"*0"}},
        {"level 0 from X", [&] { return NodesOnLevelToList(t.x, 0, 0); }, &PR_2, std::nullopt},
        {"level 1 from 0", [&] { return NodesOnLevelToList(0, 1, 0); }, &PR_2, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The walk runs here and not while the table is built, so each list is released before the
        // next case starts.
        ListOwner result{c.run()};
        EXPECT_EQ(collected(result.get()), c.expected);
        // The variable is left unchecked where no list is expected, because a start of node 0
        // returns without setting it and an earlier case's handle may still be there.
        if (c.expected) {
            EXPECT_EQ(*c.variable, result.get()) << "the walk's module variable holds its list";
        }
    }
}

TEST(CollectingWalks, GivenListIsExtendedAndReturned) {
    Example t;
    ListOwner list{CRbegStrP("first")};
    struct Case {
        const char *name;
        std::function<uint32_t(uint32_t)> run;
        uint32_t *variable;
        std::vector<std::string> added;
    };
    // The cases share one list and run in this order, each adding to what the earlier ones left.
    const std::vector<Case> cases = {
        {"ways", [&](uint32_t l) { return WaysInTreeToList(t.x, l); }, &PR, {"*0", "*0*0"}},
        {"search with no match", [&](uint32_t l) { return SearchInTree(t.r, "Q", l); }, &PR_0, {}},
        {"search", [&](uint32_t l) { return SearchInTree(t.r, "Y", l); }, &PR_0, {"*1"}},
        {"leaves", [&](uint32_t l) { return SearchEndsInTree(t.r, l); }, &PR_1, {"*0*0", "*1"}},
        {"level with no match",
         [&](uint32_t l) { return NodesOnLevelToList(t.r, 9, l); },
         &PR_2,
         {}},
        {"level", [&](uint32_t l) { return NodesOnLevelToList(t.r, 0, l); }, &PR_2, {"*"}},
    };
    // Grows along with the list: "first", then 2 addresses, 0, 1, 2, 0 and 1, which makes 7
    // members at the end.
    std::vector<std::string> expected{"first"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *c.variable = 0;
        // The given handle comes back even when nothing matched; only a walk started with list 0
        // returns 0 for no match.
        EXPECT_EQ(c.run(list.get()), list.get());
        // The variable was zeroed just before the call, so a match shows that this walk set it,
        // not an earlier case that used the same variable.
        EXPECT_EQ(*c.variable, list.get());
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(collected(list.get()), expected);
    }
}

TEST(CollectingWalks, EachWalkSetsOnlyItsOwnVariable) {
    Example t;
    // The four variables are compared only after all four walks have run, so a walk that wrote to
    // another's variable would be noticed.
    PR = PR_0 = PR_1 = PR_2 = 0;
    ListOwner ways{WaysInTreeToList(t.r, 0)};
    ListOwner found{SearchInTree(t.r, "X", 0)};
    ListOwner leaves{SearchEndsInTree(t.r, 0)};
    ListOwner level{NodesOnLevelToList(t.r, 2, 0)};
    EXPECT_EQ(PR, ways.get());
    EXPECT_EQ(PR_0, found.get());
    EXPECT_EQ(PR_1, leaves.get());
    EXPECT_EQ(PR_2, level.get());

    // A walk that finds nothing leaves its variable at the list it was given.
    PR_0 = 12345;
    EXPECT_EQ(SearchInTree(t.r, "none", 0), 0u);
    EXPECT_EQ(PR_0, 0u);
    // Node 0 ends the call before the variable is set.
    PR_1 = 777;
    // The result is 0 and not the list number 5 that was passed in: with node 0 the given list is
    // not handed back.
    EXPECT_EQ(SearchEndsInTree(0, 5), 0u);
    EXPECT_EQ(PR_1, 777u);
}

TEST(CollectingWalks, RepeatedTextsAndSingleRoot) {
    // The tree is C(B(C), C, B(C, A)). The root matches and the search still goes on below it,
    // finding C at "*0*0", "*1" and "*2*0".
    TreeOwner tree{build({"C", {{"B", {{"C", {}}}}, {"C", {}}, {"B", {{"C", {}}, {"A", {}}}}}})};
    ListOwner found{SearchInTree(tree.get(), "C", 0)};
    EXPECT_EQ(collected(found.get()), (std::vector<std::string>{"*", "*0*0", "*1", "*2*0"}));

    // A root without children counts as a leaf, and its address is the bare "*".
    TreeOwner single{MakeRootElement("A")};
    ListOwner leaves{SearchEndsInTree(single.get(), 0)};
    EXPECT_EQ(collected(leaves.get()), (std::vector<std::string>{"*"}));
    ListOwner ways{WaysInTreeToList(single.get(), 0)};
    EXPECT_EQ(collected(ways.get()), (std::vector<std::string>{"*"}));
}

TEST(CollectingWalks, SearchReadsTextDataUpToItsNul) {
    // A block node's data is read as text: the bytes up to the first NUL.
    const char block[] = {'A', '\0', 'B'};
    // The size is 3, so the node really holds the 'B' behind the NUL; a comparison of all stored
    // bytes with "A" would fail.
    TreeOwner tree{MakeRootElement1(block, sizeof block)};
    ASSERT_NE(tree.get(), 0u);
    ListOwner found{SearchInTree(tree.get(), "A", 0)};
    EXPECT_EQ(collected(found.get()), (std::vector<std::string>{"*"}));
    // A null search text matches nothing, and with no list given the result is 0.
    EXPECT_EQ(SearchInTree(tree.get(), nullptr, 0), 0u);
}

TEST(CollectingWalks, SubtreeLinkedUnderASecondParentIsAddressedByItsParentMember) {
    // X is linked under Y as well, which makes Y its parent: wherever the walk meets X, its
    // address is the one its parent member gives.
    Example t;
    // X now sits in a child slot of R and in one of Y, but has room for one parent, and the later
    // link to Y wins.
    ASSERT_EQ(AddNewTreeToNodeEnd(t.y, t.x), 1);
    ListOwner ways{WaysInTreeToList(t.r, 0)};
    // The walk goes down through both slots, so X and Z are listed twice. Both times X is "*1*0",
    // child 0 of child 1, although the first visit came through slot 0 of R.
    EXPECT_EQ(collected(ways.get()),
              (std::vector<std::string>{"*", "*1*0", "*1*0*0", "*1", "*1*0", "*1*0*0"}));
    // Unlink X from R again so that the tree is released once.
    uint32_t member1 = SEEKMemberP(t.r, 1);
    // Member 0 of a node is its data, member 1 its parent and the children follow, so the chain
    // after member 1 starts with the slot for X.
    uint32_t chain = GetNextP(member1);
    // Deleting position 0 removes the head of the chain, so the variable is passed by address and
    // then holds the new head.
    ASSERT_EQ(DELStrP(&chain, 0), 1);
    // Joins the shortened chain to R again; without this member 1 would still point at the deleted
    // record. X is then reached only through Y when R is released.
    ASSERT_EQ(SetNextP(member1, chain), 1);
}

TEST(CollectingWalks, ChildSlotWithoutHandleEndsTheChildren) {
    // R lists X, then a slot holding no handle, then Y. Walks take children until one is
    // missing; the children's texts go through every slot and pass over the empty one.
    TreeOwner r{MakeRootElement("R")};
    ASSERT_EQ(AddNewTreeToNodeEnd(r.get(), MakeRootElement("X")), 1);
    const uint32_t none = 0;
    // Appends four raw zero bytes, the size of a node handle, as an ordinary member.
    // AddNewTreeToNodeEnd is not used because there is no tree to link.
    ASSERT_NE(ADDendStrP1(r.get(), &none, 4), 0);
    TreeOwner y{MakeRootElement("Y")};  // the release of R stops at the empty slot as well
    ASSERT_EQ(AddNewTreeToNodeEnd(r.get(), y.get()), 1);

    ListOwner ways{WaysInTreeToList(r.get(), 0)};
    // Y is linked in slot 2 but not listed, since the walk stops at slot 1.
    EXPECT_EQ(collected(ways.get()), (std::vector<std::string>{"*", "*0"}));
    char address[] = "*";
    ListOwner texts{NodesFromNodeToList(r.get(), address)};
    EXPECT_EQ(collected(texts.get()), (std::vector<std::string>{"X", "Y"}));

    TreeOwner other{build({"R", {{"X", {}}, {"Q", {}}}})};
    // Seen from R, the only child to compare is X, which matches; Q is extra in the second tree
    // and does not count. With the arguments swapped, Q has no partner and the result is 1.
    EXPECT_EQ(CompareTrees(r.get(), other.get(), 0), 0) << "first's children end at the slot";
    EXPECT_EQ(CompareTrees(other.get(), r.get(), 0), 1);
}

TEST(CollectingWalks, CycleEndsTheWalkAndTheComparison) {
    // R linked under its own grandchild Z: no node of the cycle has an address any more, and
    // neither a walk nor a comparison may run on forever.
    Example t;
    // The parent of R is now Z, so climbing from a node towards a root goes round R, Z and X
    // without reaching one.
    ASSERT_EQ(AddNewTreeToNodeEnd(t.z, t.r), 1);
    EXPECT_EQ(WaysInTreeToList(t.r, 0), 0u);
    EXPECT_EQ(SearchEndsInTree(t.x, 0), 0u);
    // Even a tree compared with itself gives -1 here, the result for a comparison that could not
    // be completed, not 0 for a match.
    EXPECT_EQ(CompareTrees(t.r, t.r, 0), -1);
    // Undo the link so that the tree is released as a tree.
    uint32_t z = t.z;
    // Position 2 is the first child slot, behind the data and the parent; this removes R from the
    // children of Z.
    ASSERT_EQ(DELStrP(&z, 2), 1);
    const uint32_t none = 0;
    // Clears the other half of the link by writing a zero parent into member 1 of R, four bytes
    // wide. Both halves have to go before R is a root again.
    REPStrP1(t.r, &none, 1, 4);
    EXPECT_EQ(GetPrevAddress(t.r), 0u);
}

// ---- Children's texts ---------------------------------------------------------------------

TEST(NodesFromNodeToList, TextsOfChildren) {
    Example t;
    struct Case {
        const char *name;
        uint32_t start;
        const char *address;
        Found expected;
        const char *address_after;
    };
    // Blanks after the star are removed in the caller's buffer, so "* 0 " becomes "*0", but a
    // leading blank makes the text no address and leaves it as it was. "-1" steps to the parent:
    // from X, "*-1" names R and gives X and Y.
    const std::vector<Case> cases = {
        {"root", t.r, "*", std::vector<std::string>{"X", "Y"}, "*"},
        {"X", t.r, "*0", std::vector<std::string>{"Z"}, "*0"},
        {"X with blanks", t.r, " *0", std::nullopt, " *0"},
        {"blanks removed", t.r, "* 0 ", std::vector<std::string>{"Z"}, "*0"},
        {"from X, the parent", t.x, "*-1", std::vector<std::string>{"X", "Y"}, "*-1"},
        {"Z, a leaf", t.r, "*0*0", std::nullopt, "*0*0"},
        {"no such child", t.r, "*5", std::nullopt, "*5"},
        {"not an address", t.r, "0", std::nullopt, "0"},
        {"start 0", 0, "*", std::nullopt, "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The call may write to the address, so each case works on its own copy and not on a
        // string literal.
        std::string address = c.address;
        ListOwner list{NodesFromNodeToList(c.start, address.data())};
        EXPECT_EQ(collected(list.get()), c.expected);
        // Compared as C strings because the text shrinks in place while the std::string keeps its
        // size: "* 0 " still has size 4 after its text has become "*0".
        EXPECT_STREQ(address.c_str(), c.address_after);
    }
    EXPECT_EQ(NodesFromNodeToList(t.r, nullptr), 0u);
}

TEST(NodesFromNodeToList, BlocksOfChildren) {
    TreeOwner tree{MakeRootElement("root")};
    // Four bytes with a NUL inside and none at the end, so a copy that treats the data as text
    // would lose the 'c'.
    const char first[] = {'a', 'b', '\0', 'c'};
    ASSERT_EQ(AddNewTreeToNodeEnd(tree.get(), MakeRootElement1(first, sizeof first)), 1);
    ASSERT_EQ(AddNewTreeToNodeEnd(tree.get(), MakeRootElement("xyz")), 1);
    struct Case {
        int size;
        std::vector<std::string> expected;  // the blocks, size bytes each
    };
    // Each block is exactly the requested size: longer data is cut, shorter data is filled with
    // zero bytes. Size 0 still gives one empty member for each child. The expected strings are
    // built with a length because a plain literal would end at its first NUL.
    const std::vector<Case> cases = {
        {4, {std::string("ab\0c", 4), std::string("xyz\0", 4)}},
        {6, {std::string("ab\0c\0\0", 6), std::string("xyz\0\0\0", 6)}},
        {2, {"ab", "xy"}},
        {0, {"", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char address[] = "*";
        ListOwner list{NodesFromNodeToList1(tree.get(), address, c.size)};
        ASSERT_NE(list.get(), 0u);
        ASSERT_EQ(LenStrP(list.get()), 2);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(SizeOnPosStrP(list.get(), k), c.size);
            // Filled with '?' so that bytes the read leaves untouched show up in the comparison.
            std::string block(static_cast<std::size_t>(c.size), '?');
            EXPECT_EQ(READonPosStrP1(list.get(), k, block.data(), c.size), 1);
            EXPECT_EQ(block, c.expected[static_cast<std::size_t>(k)]);
        }
    }
    char address[] = "*";
    // A negative size is refused with list 0, unlike size 0, which gives a list.
    EXPECT_EQ(NodesFromNodeToList1(tree.get(), address, -1), 0u);
}

// ---- Comparison ---------------------------------------------------------------------------

TEST(CompareTrees, ExampleTreeTable) {
    TreeOwner a{build(example())};
    TreeOwner b{build(example())};
    TreeOwner larger{build({"R", {{"X", {{"Z", {}}}}, {"Y", {{"W", {}}}}}})};
    TreeOwner wider{build({"R", {{"X", {{"Z", {}}}}, {"Y", {}}, {"V", {}}}})};
    TreeOwner other_root{build({"S", {{"X", {{"Z", {}}}}, {"Y", {}}}})};
    TreeOwner deep_change{build({"R", {{"X", {{"z", {}}}}, {"Y", {}}}})};
    TreeOwner swapped{build({"R", {{"Y", {}}, {"X", {{"Z", {}}}}}})};
    struct Case {
        const char *name;
        uint32_t first;
        uint32_t second;
        int expected;
    };
    // The comparison is one-sided: 0 means that the first tree's nodes are all found at the same
    // places in the second with equal texts. Extra nodes in the second are ignored, so swapping
    // the arguments turns 0 into 1 for the larger and wider trees.
    const std::vector<Case> cases = {
        {"equal copies", a.get(), b.get(), 0},
        {"equal copies, other order", b.get(), a.get(), 0},
        {"the same tree", a.get(), a.get(), 0},
        {"smaller first, extra grandchild", a.get(), larger.get(), 0},
        {"larger first, extra grandchild", larger.get(), a.get(), 1},
        {"smaller first, extra child", a.get(), wider.get(), 0},
        {"larger first, extra child", wider.get(), a.get(), 1},
        {"different root texts", a.get(), other_root.get(), 1},
        {"different leaf texts", a.get(), deep_change.get(), 1},
        {"children in other order", a.get(), swapped.get(), 1},
        {"subtrees", GetOneOfNextAddresses(a.get(), 0), GetOneOfNextAddresses(b.get(), 0), 0},
        {"first 0", 0, a.get(), -1},
        {"second 0", a.get(), 0, -1},
        {"both 0", 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareTrees(c.first, c.second, 0), c.expected);
    }
}

TEST(CompareTrees, CarriedArgumentIsKeptInPR4) {
    TreeOwner a{build(example())};
    // The third argument has no influence on the result; it is only stored.
    EXPECT_EQ(CompareTrees(a.get(), a.get(), 4711), 0);
    EXPECT_EQ(PR_4, 4711u);
    EXPECT_EQ(CompareTrees(a.get(), 0, 99), -1);
    EXPECT_EQ(PR_4, 4711u) << "a null argument ends the call before PR_4 is set";
}

// ---- Level count --------------------------------------------------------------------------

TEST(CountWords, Table) {
    struct Case {
        const char *text;
        int levels;
    };
    // Blanks are dropped and the words between separators counted, so doubled or trailing
    // separators add nothing: "*0**1" gives 2 and "*0*" gives 1. The bare "*" gives 0 only when it
    // is the whole text as passed; "* " and " *" give 1.
    const std::vector<Case> cases = {
        {"*", 0},  {"", 0},          {"*0", 1},  {"*0*2", 2},  {"**", 1},
        {"* ", 1}, {" *", 1},        {"*0*", 1}, {"*0**1", 2}, {"* 0 * 1", 2},
        {"a", 1},  {"*12*345*6", 3}, {"  ", 0},  {"*-1*0", 2}, {"0*1", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The short form must agree with the general one called with a blank and a star.
        EXPECT_EQ(CountWords1_42(c.text), c.levels);
        EXPECT_EQ(CountWords1(c.text, ' ', '*'), c.levels);
    }
    EXPECT_EQ(CountWords1_42(nullptr), 0);
    EXPECT_EQ(CountWords1("a.b", '_', '.'), 2);
    EXPECT_EQ(CountWords1(".", ' ', '.'), 0);
    EXPECT_EQ(CountWords1("a_._b", '_', '.'), 2);
    EXPECT_EQ(CountWords1("*0*1", '_', '.'), 1) << "the star is no separator here";
}

// The count by its definition: the text without blanks cut into words by CpWord1N.
int reference_count(const std::string &text, char blank, char separator) {
    // This must come before the blanks are removed: " *" would otherwise shrink to "*" and count 0
    // instead of 1.
    if (text == std::string(1, separator)) {
        return 0;
    }
    std::string squeezed;
    for (const char c : text) {
        if (c != blank) {
            squeezed += c;
        }
    }
    // No word is longer than the text it is cut from, so the text's size plus the NUL is room
    // enough.
    std::string word(squeezed.size() + 1, '\0');
    for (int i = 1;; ++i) {
        // Words are numbered from 1 and the first number that fails is one past the last word:
        // "*0*2" has words 1 and 2, fails at 3 and gives 2. A text without words fails at 1 and
        // gives 0.
        if (CpWord1N(squeezed.c_str(), word.data(), separator, i) == -1) {
            return i - 1;
        }
    }
}

TEST(CountWords, MatchesTheWordModelOnEveryShortText) {
    // The four characters serve both calls below: blank and star are special in the first and '0'
    // and '-' plain, and the other way round in the second.
    const std::string alphabet = "* 0-";
    std::vector<std::string> texts{""};
    for (int length = 1; length <= 7; ++length) {
        // New texts are collected apart because appending to texts inside the range loop could
        // invalidate its iterators.
        std::vector<std::string> longer;
        for (const std::string &t : texts) {
            // Extends only the texts of the previous length; extending the shorter ones again
            // would produce duplicates. Lengths 0 to 7 over four characters make 21845 texts.
            if (t.size() + 1 == static_cast<std::size_t>(length)) {
                for (const char c : alphabet) {
                    longer.push_back(t + c);
                }
            }
        }
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (const std::string &t : texts) {
        SCOPED_TRACE("\"" + t + "\"");
        ASSERT_EQ(CountWords1_42(t.c_str()), reference_count(t, ' ', '*'));
        ASSERT_EQ(CountWords1(t.c_str(), '0', '-'), reference_count(t, '0', '-'));
    }
}

// ---- Against a recursive model on generated trees -----------------------------------------

Model random_model(std::mt19937 &rng, int nodes) {
    // Node i > 0 hangs under a random earlier node, so shapes range from chains to bushes.
    std::uniform_int_distribution<int> text(0, 2);
    std::vector<std::pair<int, std::string>> lines;
    for (int i = 0; i < nodes; ++i) {
        // Node 0 needs its own case, as a distribution from 0 to -1 is not valid. The count of
        // nodes must be at least 1, since the root is returned from made[0].
        const int parent = i == 0 ? -1 : std::uniform_int_distribution<int>(0, i - 1)(rng);
        lines.emplace_back(parent, std::string(1, static_cast<char>('a' + text(rng))));
    }
    std::vector<Model> made(lines.size());
    // Runs from the last node to the first. A parent has a smaller index than its children, so a
    // node has received all its children by the time it is moved into its own parent.
    for (std::size_t i = lines.size(); i-- > 0;) {
        made[i].text = lines[i].second;
        // Children arrived in descending order of index; for parents -1, 0, 0 the root received
        // node 2 and then node 1. Reversing restores 1, 2.
        std::reverse(made[i].children.begin(), made[i].children.end());
        if (lines[i].first >= 0) {
            made[static_cast<std::size_t>(lines[i].first)].children.push_back(std::move(made[i]));
        }
    }
    // The move is needed: an element of a vector is not moved by a plain return, and the whole
    // tree would be copied.
    return std::move(made[0]);
}

// The same one-sided rule as CompareTrees: only the children of first are looked up, so extra
// children of second leave the result at 0. Models are never null, so there is no -1.
int reference_compare(const Model &first, const Model &second) {
    if (first.text != second.text) {
        return 1;
    }
    for (std::size_t k = 0; k < first.children.size(); ++k) {
        // The bound is tested first because second.children[k] is not valid beyond the end.
        if (k >= second.children.size() ||
            reference_compare(first.children[k], second.children[k]) != 0) {
            return 1;
        }
    }
    return 0;
}

// One random change: a text, an added leaf or a removed subtree somewhere in the model.
void mutate(std::mt19937 &rng, Model &m) {
    Model *at = &m;
    // Goes down to a random child with a chance of 2 in 3 at each step, and stops at the latest at
    // a leaf.
    while (!at->children.empty() && rng() % 3 != 0) {
        at = &at->children[rng() % at->children.size()];
    }
    switch (rng() % 3) {
        case 0:
            // The text is sure to change: "a" becomes "b", while "b" and "c" become "a".
            at->text = at->text == "a" ? 'b' : 'a';
            break;
        case 1:
            at->children.push_back({"c", {}});
            break;
        default:
            // At a leaf there is nothing to remove and the model stays as it was, so a variant may
            // equal its original.
            if (!at->children.empty()) {
                at->children.erase(at->children.begin() +
                                   static_cast<long>(rng() % at->children.size()));
            }
            break;
    }
}

TEST(AgainstModel, WalksFromEveryNodeOfGeneratedTrees) {
    std::mt19937 rng(20261224);
    for (int round = 0; round < 40; ++round) {
        // Trees of 1 to 40 nodes; the model has to live as long as nodes, which points into it.
        const Model model = random_model(rng, 1 + round);
        TreeOwner tree{build(model)};
        std::vector<Placed> nodes;
        place(tree.get(), model, "", 0, nodes);
        for (std::size_t s = 0; s < nodes.size(); ++s) {
            SCOPED_TRACE("round " + std::to_string(round) + " from " + nodes[s].address);
            // The start's subtree is the run of nodes after it in pre-order that are deeper.
            std::size_t end = s + 1;
            // For R(X(Z), Y) the depths are 0, 1, 2, 1: starting from X at index 1, Z is deeper
            // and Y is not, so the run ends before index 3.
            while (end < nodes.size() && nodes[end].depth > nodes[s].depth) {
                ++end;
            }
            const auto expect = [&](const std::function<bool(const Placed &)> &test) -> Found {
                std::vector<std::string> out;
                for (std::size_t i = s; i < end; ++i) {
                    if (test(nodes[i])) {
                        out.push_back(nodes[i].address);
                    }
                }
                // No match becomes the empty optional, because a walk given list 0 returns 0 when
                // it finds nothing.
                return out.empty() ? Found() : Found(out);
            };
            const uint32_t start = nodes[s].handle;
            {
                ListOwner got{WaysInTreeToList(start, 0)};
                EXPECT_EQ(collected(got.get()), expect([](const Placed &) { return true; }));
            }
            {
                ListOwner got{SearchEndsInTree(start, 0)};
                EXPECT_EQ(collected(got.get()),
                          expect([](const Placed &p) { return p.model->children.empty(); }));
            }
            for (const char *text : {"a", "b", "c"}) {
                ListOwner got{SearchInTree(start, text, 0)};
                EXPECT_EQ(collected(got.get()),
                          expect([&](const Placed &p) { return p.model->text == text; }));
            }
            // Levels above the start node must come out empty, as must levels below the tree's
            // last one; p.depth counts from the root, like the walk's level.
            for (int level = 0; level <= 8; ++level) {
                ListOwner got{NodesOnLevelToList(start, level, 0)};
                EXPECT_EQ(collected(got.get()),
                          expect([&](const Placed &p) { return p.depth == level; }));
            }
        }
    }
}

TEST(AgainstModel, CompareGeneratedTreesAndTheirVariants) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        const Model first = random_model(rng, 1 + static_cast<int>(rng() % 25));
        Model second = first;
        // With 0 changes the two trees are equal and both comparisons must give 0.
        for (unsigned changes = rng() % 3; changes > 0; --changes) {
            mutate(rng, second);
        }
        TreeOwner a{build(first)};
        TreeOwner b{build(second)};
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(CompareTrees(a.get(), b.get(), 0), reference_compare(first, second));
        // Both directions are checked because they can differ: after one added leaf the original
        // compares as 0 against the variant, and the variant as 1 against the original.
        EXPECT_EQ(CompareTrees(b.get(), a.get(), 0), reference_compare(second, first));
    }
}

// ---- Scale --------------------------------------------------------------------------------

// A chain of levels + 1 nodes: the root "top", each node the only child of the one above, the
// last one (returned in bottom) with the text end.
uint32_t chain(int levels, uint32_t *bottom = nullptr) {
    const uint32_t root = MakeRootElement("top");
    // Builds downwards in a loop, keeping only the current lowest node, so a million levels cost
    // no call depth. With levels 0 the root is also the bottom and keeps the text "top".
    uint32_t at = root;
    for (int i = 1; i <= levels; ++i) {
        const uint32_t next = MakeRootElement(i == levels ? "end" : "link");
        EXPECT_EQ(AddNewTreeToNodeEnd(at, next), 1);
        at = next;
    }
    if (bottom != nullptr) {
        *bottom = at;
    }
    return root;
}

std::string chain_address(int levels) {
    std::string address;
    for (int i = 0; i < levels; ++i) {
        address += "*0";
    }
    // Three levels give "*0*0*0"; zero levels give the root's "*".
    return address.empty() ? "*" : address;
}

TEST(Scale, MillionLevelChainIsComparedAndSearched) {
    constexpr int levels = 1'000'000;
    uint32_t bottom_of_b = 0;
    TreeOwner a{chain(levels)};
    TreeOwner b{chain(levels, &bottom_of_b)};
    EXPECT_EQ(CompareTrees(a.get(), b.get(), 0), 0);
    // Changes the data of the lowest node of b only, so the trees differ in the last pair a
    // comparison from the top can reach.
    REPStrP(bottom_of_b, "END", 0);
    EXPECT_EQ(CompareTrees(a.get(), b.get(), 0), 1);
    EXPECT_EQ(CompareTrees(b.get(), a.get(), 0), 1);

    // Two characters a level, so this single address is 2,000,000 characters long.
    const std::string bottom = chain_address(levels);
    ListOwner leaves{SearchEndsInTree(a.get(), 0)};
    EXPECT_EQ(collected(leaves.get()), (std::vector<std::string>{bottom}));
    ListOwner found{SearchInTree(a.get(), "end", 0)};
    EXPECT_EQ(collected(found.get()), (std::vector<std::string>{bottom}));
    ListOwner level{NodesOnLevelToList(a.get(), levels, 0)};
    EXPECT_EQ(collected(level.get()), (std::vector<std::string>{bottom}));
}

TEST(Scale, EveryAddressOfADeepChain) {
    // Far shorter than the chain above because all addresses are kept at once: the one at depth i
    // takes 2i characters, about 4 million together here, while a million levels would need about
    // 10^12.
    constexpr int levels = 2000;
    TreeOwner a{chain(levels)};
    ListOwner ways{WaysInTreeToList(a.get(), 0)};
    ASSERT_EQ(LenStrP(ways.get()), levels + 1);
    const auto all = collected(ways.get());
    // Samples depths 0, 499, 998, 1497 and 1996.
    for (int i = 0; i <= levels; i += 499) {
        EXPECT_EQ((*all)[static_cast<std::size_t>(i)], chain_address(i));
    }
}

TEST(Scale, WideRoot) {
    constexpr int children = 200'000;
    TreeOwner a{MakeRootElement("root")};
    TreeOwner b{MakeRootElement("root")};
    int sixes = 0;
    for (int k = 0; k < children; ++k) {
        const std::string text = std::to_string(k % 7);
        // Counts the texts "6" while building, so the search has a number to meet: k % 7 is 6 for
        // 28571 of the 200000 children.
        sixes += text == "6";
        ASSERT_EQ(AddNewTreeToNodeEnd(a.get(), MakeRootElement(text.c_str())), 1);
        ASSERT_EQ(AddNewTreeToNodeEnd(b.get(), MakeRootElement(text.c_str())), 1);
    }
    EXPECT_EQ(CompareTrees(a.get(), b.get(), 0), 0);

    ListOwner ways{WaysInTreeToList(a.get(), 0)};
    const auto all = collected(ways.get());
    ASSERT_EQ(all->size(), static_cast<std::size_t>(children) + 1);
    EXPECT_EQ(all->front(), "*");
    // The last child is "*199999"; the list has one address more than there are children because
    // the root comes first.
    EXPECT_EQ(all->back(), "*" + std::to_string(children - 1));

    ListOwner level{NodesOnLevelToList(a.get(), 1, 0)};
    EXPECT_EQ(LenStrP(level.get()), children);
    ListOwner found{SearchInTree(a.get(), "6", 0)};
    EXPECT_EQ(LenStrP(found.get()), sixes);

    char address[] = "*";
    ListOwner texts{NodesFromNodeToList(a.get(), address)};
    const auto got = collected(texts.get());
    ASSERT_EQ(got->size(), static_cast<std::size_t>(children));
    // The last text is "2", since 199999 leaves 2 when divided by 7; it shows that the order held
    // to the end.
    EXPECT_EQ((*got)[children - 1], std::to_string((children - 1) % 7));
}

}  // namespace
