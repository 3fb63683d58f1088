// Helpers shared by the arbor tests, all through the C interface: an owner that releases a tree,
// the example tree R(X(Z), Y), a tree's shape as text, and a check that an operation leaves no
// member records behind; the member-list tests' helpers for lists.
#ifndef DBFERRY_ARBOR_TESTS_TREE_TEST_SUPPORT_H
#define DBFERRY_ARBOR_TESTS_TREE_TEST_SUPPORT_H

#include <dbferry/arbor.h>
#include <dbferry/member_list.h>

#include <cstdint>
#include <string>
#include <vector>

#include "member_list/pool.h"
#include "member_list/tests/list_test_support.h"

namespace dbferry::arbor::testing {

using Texts = std::vector<std::string>;

// Releases a tree at the end of a scope.
class TreeOwner {
  public:
    explicit TreeOwner(uint32_t root = 0) : root_(root) {}
    ~TreeOwner() {
        if (root_ != 0) {
            DelTree(root_);
        }
    }
    TreeOwner(const TreeOwner &) = delete;
    TreeOwner &operator=(const TreeOwner &) = delete;
    uint32_t get() const { return root_; }
    uint32_t release() {
        const uint32_t root = root_;
        root_ = 0;
        return root;
    }

  private:
    uint32_t root_;
};

using member_list::testing::ListOwner;
using member_list::testing::make_list;
using member_list::testing::members;

// A node's data text, whatever its length.
inline std::string data_of(uint32_t node) {
    const int size = SizeOnPosStrP(node, 0);
    if (size < 0) {
        return "<none>";
    }
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    ReadInNode(node, text.data());
    text.resize(text.find('\0'));
    return text;
}

// The tree at node written as data(child, child, ...), children in order: "R(X(Z),Y)".
inline std::string shape(uint32_t node) {
    std::string out = data_of(node);
    const int count = LenInNode(node);
    if (count > 0) {
        out += '(';
        for (int k = 0; k < count; ++k) {
            out += k == 0 ? "" : ",";
            out += shape(GetOneOfNextAddresses(node, k));
        }
        out += ')';
    }
    return out;
}

// The example tree: root R with children X and Y, X with the one child Z.
struct Example {
    uint32_t r = MakeRootElement("R");
    uint32_t x = MakeRootElement("X");
    uint32_t y = MakeRootElement("Y");
    uint32_t z = MakeRootElement("Z");
    TreeOwner owner{r};
    Example() {
        AddNewTreeToNodeEnd(r, x);
        AddNewTreeToNodeEnd(r, y);
        AddNewTreeToNodeEnd(x, z);
    }
};

// The four-member tree list of the example.
inline const Texts example_list = {"-1\tR", "0\tX", "1\tZ", "0\tY"};

inline std::uint32_t records_in_use() {
    auto guard = member_list::pool().lock();
    return member_list::pool().records_in_use();
}

}  // namespace dbferry::arbor::testing

#endif  // DBFERRY_ARBOR_TESTS_TREE_TEST_SUPPORT_H
