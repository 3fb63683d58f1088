// The C interface of the walks, search and comparison of <dbferry/arbor.h>, with the module
// variables that the collecting walks and the comparison set. Each function holds the pool lock
// for the whole call.
#include <dbferry/arbor.h>

#include <cstring>

#include "member_list/c_boundary.h"
#include "tree.h"

namespace arbor = dbferry::arbor;
namespace ml = dbferry::member_list;

extern "C" {
// PR, PR_0, PR_1 and PR_2 each keep the list head left by the last walk of their kind; PR_4 keeps
// the third argument of the last comparison.
uint32_t PR = 0;
uint32_t PR_0 = 0;
uint32_t PR_1 = 0;
uint32_t PR_2 = 0;
uint32_t PR_4 = 0;
}

namespace {

using ml::locked;

// collect sets var to list before walking and replaces it only when a first address has to start a
// list. With no match the caller's list comes back; a zero or non-node handle gives 0 and leaves
// var alone.
uint32_t walk(uint32_t node, uint32_t list, arbor::Walk kind, std::string_view text, int level,
              uint32_t &var) noexcept {
    return locked<uint32_t>(
        0, [&](ml::Pool &p) { return arbor::collect(p, node, list, kind, text, level, var); });
}

}  // namespace

extern "C" {

uint32_t WaysInTreeToList(uint32_t node, uint32_t list) {
    return walk(node, list, arbor::Walk::all, {}, 0, PR);
}

uint32_t SearchInTree(uint32_t node, const char *text, uint32_t list) {
    if (text == nullptr) {
        // No node's text equals a missing text: the walk finds nothing.
        return locked<uint32_t>(0, [&](ml::Pool &p) -> uint32_t {
            // Same outcome as a walk without matches, PR_0 included.
            return node == 0 || !arbor::is_node(p, node) ? 0 : (PR_0 = list);
        });
    }
    return walk(node, list, arbor::Walk::equal_text, {text, std::strlen(text)}, 0, PR_0);
}

uint32_t SearchEndsInTree(uint32_t node, uint32_t list) {
    return walk(node, list, arbor::Walk::leaves, {}, 0, PR_1);
}

// Level counts the steps of a node's full address, not its distance from node: below a start at
// "*0*2" the children are on level 3.
uint32_t NodesOnLevelToList(uint32_t node, int level, uint32_t list) {
    return walk(node, list, arbor::Walk::level, {}, level, PR_2);
}

uint32_t NodesFromNodeToList(uint32_t start, char *address) {
    if (address == nullptr) {
        return 0;
    }
    return locked<uint32_t>(0,
                            [&](ml::Pool &p) { return arbor::children_texts(p, start, address); });
}

// With size 5, a child holding 3 bytes gives those and two zeros; a negative size gives 0.
uint32_t NodesFromNodeToList1(uint32_t start, char *address, int size) {
    if (address == nullptr) {
        return 0;
    }
    return locked<uint32_t>(
        0, [&](ml::Pool &p) { return arbor::children_blocks(p, start, address, size); });
}

int CompareTrees(uint32_t first, uint32_t second, uint32_t carried) {
    if (first == 0 || second == 0) {
        return -1;
    }
    return locked(-1, [&](ml::Pool &p) {
        // Set before comparing, so it changes even when a handle proves not to be a node.
        PR_4 = carried;
        return arbor::compare_trees(p, first, second);
    });
}

// "*0*2" counts 2, "*" alone 0.
int CountWords1_42(const char *text) {
    return CountWords1(text, ' ', '*');
}

int CountWords1(const char *text, char blank, char separator) {
    if (text == nullptr) {
        return 0;
    }
    return arbor::count_levels({text, std::strlen(text)}, blank, separator);
}

}  // extern "C"
