// The C++ side of arbor: trees over the member-list record pool. A node's handle is the record
// of its data member; the record after it holds the parent's handle and the records after that
// the children's handles, so the children are walked along the chain instead of being sought
// by position again and again.
//
// Every function here expects the caller to hold the pool lock. Functions that allocate may
// throw std::bad_alloc; the C shims turn that into the failure result.
#ifndef DBFERRY_ARBOR_TREE_H
#define DBFERRY_ARBOR_TREE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "member_list/list_file.h"
#include "member_list/pool.h"

namespace dbferry::arbor {

using member_list::Handle;
using member_list::Kind;
using member_list::Pool;

// ---- Node layout (nodes.cc) ---------------------------------------------------------------

// True when node is live and has its parent member, the least a node has.
bool is_node(const Pool &pool, Handle node) noexcept;
// The node's data read as text (up to a NUL); node must be live.
inline std::string_view data_text(const Pool &pool, Handle node) noexcept {
    return member_list::text_of(pool.bytes(node));
}
// A new root with the given data; throws std::bad_alloc.
Handle make_node(Pool &pool, std::string_view data, Kind kind);
// The handle stored in member 1 (0 for a root or a bad handle).
Handle parent_of(const Pool &pool, Handle node) noexcept;
// The record of member 2, the first child's; 0 when node has no children.
inline Handle first_child_record(const Pool &pool, Handle node) noexcept {
    return pool.next(pool.next(node));
}
// The handle a child record holds.
inline Handle child_in(const Pool &pool, Handle record) noexcept {
    return member_list::handle_from(pool.bytes(record));
}
// Child position of node; 0 when none.
Handle child_at(const Pool &pool, Handle node, int position) noexcept;
// Members of node minus 2.
int child_count(const Pool &pool, Handle node) noexcept;
void set_parent(Pool &pool, Handle subtree, Handle parent) noexcept;

bool append_child(Pool &pool, Handle node, Handle subtree);
// A new node with the given data appended as node's last child, or 0 (nothing changed) when it
// cannot be made or linked.
Handle add_new_child(Pool &pool, Handle node, std::string_view data, Kind kind) noexcept;
bool insert_child(Pool &pool, Handle node, Handle subtree, int position);
// The former child, or 0 when nothing changed.
Handle replace_child(Pool &pool, Handle node, Handle subtree, int position);
// Releases node and its descendants: 1, or 0 when node is not live.
int release_tree(Pool &pool, Handle node) noexcept;
bool remove_child(Pool &pool, Handle node, int position);

// ---- Addresses (addresses.cc) -------------------------------------------------------------

// atoi's reading of a number: blanks and controls, a sign, digits; out-of-range values clamp.
int read_int(std::string_view text) noexcept;
// Resolves a node address in place (blanks removed); 0 when it names no node.
Handle resolve(const Pool &pool, Handle start, char *address) noexcept;
// Resolves a canonical address (no blanks) without changing it.
Handle resolve_canonical(const Pool &pool, Handle start, std::string_view address) noexcept;
int position_of(const Pool &pool, Handle node) noexcept;
Handle root_of(const Pool &pool, Handle node) noexcept;
// The canonical address of node, nothing when it cannot be written.
std::optional<std::string> address_of(const Pool &pool, Handle node);
// Levels of an address: separator-separated words after removing blank.
int count_levels(std::string_view text, char blank, char separator) noexcept;

// ---- Text form and files (tree_text.cc, tree_files.cc) ------------------------------------

Handle tree_to_list(Pool &pool, Handle tree);
Handle convert_tree(Pool &pool, Handle node, Handle list, Handle &var);
Handle copy_tree(Pool &pool, Handle node, Handle destination);
Handle list_to_tree(Pool &pool, Handle list);
Handle file_to_list(Pool &pool, const char *path);
Handle file_to_tree(Pool &pool, const char *path);
bool tree_to_file(const Pool &pool, Handle tree, const char *path);
bool add_list(Pool &pool, Handle start, Handle list, char *address);
void lower_case(char *text) noexcept;

// ---- Walks, search and comparison (walks.cc) ----------------------------------------------

enum class Walk { all, equal_text, leaves, level };
// One collecting walk; var is the walk's module variable.
Handle collect(Pool &pool, Handle node, Handle list, Walk walk, std::string_view text, int level,
               Handle &var);
Handle children_texts(Pool &pool, Handle start, char *address);
Handle children_blocks(Pool &pool, Handle start, char *address, int size);
int compare_trees(const Pool &pool, Handle first, Handle second);

}  // namespace dbferry::arbor

#endif  // DBFERRY_ARBOR_TREE_H
