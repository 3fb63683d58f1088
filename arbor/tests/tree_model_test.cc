// Randomised edits of trees checked against a plain model (a vector of nodes with child
// vectors): inserts at every position, appends, replacements, exchanges and removals, then every
// address, position, conversion, copy and file round trip compared with what the model gives.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

// Applies the same random edits to a library tree and to a plain vector model, then compares the
// two in every form the library offers. Each step picks a live node, calls the library and repeats
// the change in the model at the same position. Model nodes refer to one another by index and are
// never erased from the vector; a removed node keeps its slot with handle 0, so the indexes stay
// valid. At the end the model's lines are the yardstick for the list, rebuilt tree, copy and file,
// and the record count must return to its starting value.
struct ModelNode {
    uint32_t handle = 0;
    std::string text;
    int parent = -1;  // index into the model, -1 for the root
    std::vector<int> children;
};

// Node 0 is the root and stays live, since removals and replacements act only on a node's
// children.
struct Model {
    std::vector<ModelNode> nodes;

    // The tree list in pre-order, written the straightforward recursive way.
    void lines(int i, int parent_line, Texts &out) const {
        // The size before the push is this node's own line number, which its children then name as
        // their parent. A root with children A(B) and C gives parents -1, 0, 1, 0.
        const int line = static_cast<int>(out.size());
        out.push_back(std::to_string(parent_line) + "\t" + nodes[i].text);
        for (const int c : nodes[i].children) {
            lines(c, line, out);
        }
    }
    Texts lines() const {
        Texts out;
        lines(0, -1, out);
        return out;
    }
    std::string address(int i) const {
        std::string out;
        // Climbs to the root, putting each step in front of those found so far: child 0 of the
        // root's child 1 first yields "*0", then "*1*0". The root takes no step and is written
        // "*".
        for (; nodes[i].parent >= 0; i = nodes[i].parent) {
            const auto &siblings = nodes[nodes[i].parent].children;
            const auto k = std::find(siblings.begin(), siblings.end(), i) - siblings.begin();
            out = '*' + std::to_string(k) + out;
        }
        return out.empty() ? "*" : out;
    }
    // Marks the whole subtree as removed. The caller must still take i out of its parent's
    // children.
    void drop(int i) {
        for (const int c : nodes[i].children) {
            drop(c);
        }
        nodes[i].handle = 0;
    }
    std::vector<int> live() const {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
            if (nodes[i].handle != 0) {
                out.push_back(i);
            }
        }
        return out;
    }
};

class TreeModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(TreeModel, RandomEditsMatchTheModel) {
    std::mt19937 random(GetParam());
    // n must be at least 1, since n - 1 would wrap round at 0; the branches below test count
    // before drawing from it.
    auto below = [&](std::size_t n) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    const std::uint32_t records_before = records_in_use();
    Model m;
    m.nodes.push_back({MakeRootElement("root"), "root", -1, {}});
    TreeOwner root(m.nodes[0].handle);

    for (int step = 0; step < 3000; ++step) {
        const std::vector<int> live = m.live();
        const int at = live[below(live.size())];
        // This reference is good only until the next push_back, which may move the vector's
        // elements; code after a push goes through m.nodes[at] again.
        ModelNode &node = m.nodes[at];
        const int count = static_cast<int>(node.children.size());
        ASSERT_EQ(LenInNode(node.handle), count);
        // Actions 0 to 5 insert. The others fall through when the node has too few children: 7
        // with one child replaces that child, and 6 to 8 with none change the node's own text.
        const int action = below(10);
        // A tab in every seventh text checks that only the tab after the parent number separates
        // fields.
        const std::string text = 'n' + std::to_string(step) + (step % 7 == 0 ? "\tt" : "");
        if (action < 6) {
            // Insert a new leaf at a random position, appending when it is one past the end.
            const int position = below(count + 1);
            const uint32_t child = MakeRootElement(text.c_str());
            const int index = static_cast<int>(m.nodes.size());
            const int result = action < 2 ? AddNewTreeToNodeEnd(node.handle, child)
                                          : AddTreeToNode(node.handle, child, position);
            ASSERT_EQ(result, 1);
            m.nodes.push_back({child, text, at, {}});
            auto &children = m.nodes[at].children;
            children.insert(action < 2 ? children.end() : children.begin() + position, index);
        } else if (action < 7 && count > 0) {
            const int position = below(count);
            ASSERT_EQ(DelTreeInNode(node.handle, position), 1);
            // The child's index must be read for drop before the erase below shifts the list.
            m.drop(node.children[position]);
            m.nodes[at].children.erase(m.nodes[at].children.begin() + position);
        } else if (action < 8 && count > 1) {
            const int first = below(count);
            // Both draws may give the same position; the exchange must then still return 1 and
            // change nothing.
            const int second = below(count);
            std::string address = m.address(at);
            ASSERT_EQ(ChangeMembersInTree(root.get(), address.data(), first, second), 1);
            std::swap(node.children[first], node.children[second]);
        } else if (action < 9 && count > 0) {
            // Replace a child with a new leaf and release the former one.
            const int position = below(count);
            const uint32_t child = MakeRootElement(text.c_str());
            const int former = node.children[position];
            // The former child comes back detached but still allocated, so it has to be released
            // separately.
            ASSERT_EQ(RepTreeInNode(node.handle, child, position), m.nodes[former].handle);
            ASSERT_EQ(DelTree(m.nodes[former].handle), 1);
            m.drop(former);
            const int index = static_cast<int>(m.nodes.size());
            m.nodes.push_back({child, text, at, {}});
            m.nodes[at].children[position] = index;
        } else {
            std::string address = m.address(at);
            ASSERT_EQ(RepOnAddress(root.get(), address.data(), text.c_str()), 1);
            // The handle is kept, so the library must change the text without replacing the node.
            node.text = text;
        }
    }

    // Checks each surviving node both ways: from handle to address and number, and from those back
    // to the handle.
    for (const int i : m.live()) {
        const ModelNode &node = m.nodes[i];
        std::string address = m.address(i);
        char written[256];
        ASSERT_EQ(WhatIsMyWay(node.handle, written), 1);
        ASSERT_EQ(written, address);
        ASSERT_EQ(GetNodeAddress(root.get(), address.data()), node.handle);
        ASSERT_EQ(FindRoot(node.handle), root.get());
        const uint32_t parent = node.parent < 0 ? 0 : m.nodes[node.parent].handle;
        ASSERT_EQ(GetPrevAddress(node.handle), parent);
        if (node.parent >= 0) {
            const auto &siblings = m.nodes[node.parent].children;
            const int k =
                static_cast<int>(std::find(siblings.begin(), siblings.end(), i) - siblings.begin());
            ASSERT_EQ(WhatIsMyNumber(node.handle), k);
            ASSERT_EQ(GetOneOfNextAddresses(parent, k), node.handle);
        }
    }

    const Texts expected = m.lines();
    ListOwner list(TreeToList(root.get()));
    ASSERT_EQ(members(list.get()), expected);
    TreeOwner rebuilt(ListToTree(list.get()));
    ListOwner rebuilt_list(TreeToList(rebuilt.get()));
    EXPECT_EQ(members(rebuilt_list.get()), expected);
    TreeOwner copy(CopyTree(root.get(), 0));
    ListOwner copy_list(TreeToList(copy.get()));
    EXPECT_EQ(members(copy_list.get()), expected);

    // The seed in the name keeps runs with different seeds from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("arbor-model-" + std::to_string(GetParam()) + ".tree"))
                                 .string();
    ASSERT_EQ(TreeToFile(root.get(), path.c_str()), 1);
    TreeOwner read(FileToTree(path.c_str()));
    std::remove(path.c_str());
    ListOwner read_list(TreeToList(read.get()));
    EXPECT_EQ(members(read_list.get()), expected);

    // The in-place conversion gives the same list and leaves each node its line number.
    ListOwner in_place(TreeToList_(copy.get(), 0));
    // From here the copy's texts are line numbers, which is why its own list was compared earlier.
    EXPECT_EQ(members(in_place.get()), expected);
    std::string first = "*";
    char number[16];
    ASSERT_EQ(ReadOnAddress(copy.get(), first.data(), number), 1);
    EXPECT_STREQ(number, "0");

    // Everything is released by hand so that the count can be checked while the owners are still
    // in scope; the list owners are then set to 0 so that they no longer hold released lists.
    DelTree(root.release());
    DelTree(rebuilt.release());
    DelTree(copy.release());
    DelTree(read.release());
    DELallStrP(list.get());
    DELallStrP(rebuilt_list.get());
    DELallStrP(copy_list.get());
    DELallStrP(read_list.get());
    DELallStrP(in_place.get());
    list.get() = rebuilt_list.get() = copy_list.get() = read_list.get() = in_place.get() = 0;
    EXPECT_EQ(records_in_use(), records_before);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TreeModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
