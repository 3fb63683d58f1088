// Helpers shared by the arbor tests, all through the C interface: owners that release trees and
// lists, the example tree R(X(Z), Y), a tree's shape as text, a list's members, and a check
// that an operation leaves no member records behind.
#ifndef DBFERRY_ARBOR_TESTS_TREE_TEST_SUPPORT_H
#define DBFERRY_ARBOR_TESTS_TREE_TEST_SUPPORT_H

#include <dbferry/arbor.h>
#include <dbferry/member_list.h>

#include <cstdint>
#include <string>
#include <vector>

#include "member_list/pool.h"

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

// Releases a member list at the end of a scope.
class ListOwner {
  public:
    explicit ListOwner(uint32_t list = 0) : list_(list) {}
    ~ListOwner() {
        if (list_ != 0) {
            DELallStrP(list_);
        }
    }
    ListOwner(const ListOwner &) = delete;
    ListOwner &operator=(const ListOwner &) = delete;
    uint32_t get() const { return list_; }

  private:
    uint32_t list_;
};

// The members of a list read as texts.
inline Texts members(uint32_t list) {
    Texts out;
    for (uint32_t r = list; r != 0; r = GetNextP(r)) {
        std::string text(static_cast<std::size_t>(SizeOnPosStrP(r, 0)) + 1, '\0');
        READonPosStrP(r, 0, text.data());
        text.resize(text.find('\0'));
        out.push_back(text);
    }
    return out;
}

inline uint32_t make_list(const Texts &texts) {
    uint32_t list = 0;
    for (const std::string &t : texts) {
        if (list == 0) {
            list = CRbegStrP(t.c_str());
        } else {
            ADDendStrP(list, t.c_str());
        }
    }
    return list;
}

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
