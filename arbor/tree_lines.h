// The tree list's lines, shared by the conversions to a list and to a file, and the builder that
// makes a tree from such lines, shared by the conversions from a list and from a file.
#ifndef DBFERRY_ARBOR_TREE_LINES_H
#define DBFERRY_ARBOR_TREE_LINES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preorder.h"
#include "tree.h"

namespace dbferry::arbor {

// Appends a tree-list line to out: the parent's line number ("-1" for none), a tab, the data.
void append_line(std::string &out, int parent_line, std::string_view data);

// Calls emit(line) for every node of the tree at tree, in pre-order, tree itself taken as the
// root (parent "-1") and its lines numbered from 0. When emit returns false, that node's
// descendants are left out. Returns false when tree is no node or its own line was not taken.
// Running out of memory throws std::bad_alloc.
template <typename Emit>
bool for_each_tree_line(const Pool &pool, Handle tree, Emit &&emit) {
    std::string line;
    int lines = 0;
    return preorder<int>(
        pool, tree, [&](Handle node, const int *parent_line, int) -> std::optional<int> {
            line.clear();
            append_line(line, parent_line == nullptr ? -1 : *parent_line, data_text(pool, node));
            if (!emit(std::string_view(line))) {
                return std::nullopt;
            }
            return lines++;
        });
}

// Builds a tree from tree-list lines given in order. A malformed line, or a parent number that
// names no earlier line, fails the build; the partly built tree is released then, or when the
// builder goes without finish().
class TreeBuilder {
  public:
    explicit TreeBuilder(Pool &pool) noexcept : pool_(pool) {}
    TreeBuilder(const TreeBuilder &) = delete;
    TreeBuilder &operator=(const TreeBuilder &) = delete;
    ~TreeBuilder();

    // Adds the node of the next line; false (and the build failed) when it cannot.
    bool add(std::string_view line) noexcept;
    // The built tree's root, now the caller's; 0 when no line came or the build failed.
    [[nodiscard]] Handle finish() noexcept;

  private:
    Pool &pool_;
    std::vector<Handle> nodes_;  // node made from line i
    bool failed_ = false;
};

}  // namespace dbferry::arbor

#endif  // DBFERRY_ARBOR_TREE_LINES_H
