// Node layout and structural edits: making nodes, reading parent and children, linking,
// replacing and releasing subtrees.
#include <climits>
#include <new>

#include "tree.h"

namespace dbferry::arbor {

using member_list::handle_bytes;
using member_list::handle_from;

bool is_node(const Pool &pool, Handle node) noexcept {
    return pool.next(node) != 0;
}

Handle make_node(Pool &pool, std::string_view data, Kind kind) {
    const Handle node = pool.create(data, kind);
    try {
        const Handle none = 0;
        pool.append(node, handle_bytes(none), Kind::block);
    } catch (...) {
        pool.release(node);
        throw;
    }
    return node;
}

Handle parent_of(const Pool &pool, Handle node) noexcept {
    const Handle record = pool.next(node);
    return record == 0 ? 0 : handle_from(pool.bytes(record));
}

Handle child_at(const Pool &pool, Handle node, int position) noexcept {
    if (position < 0 || position > INT_MAX - 2) {
        return 0;
    }
    const Handle record = pool.seek(node, position + 2);
    return record == 0 ? 0 : child_in(pool, record);
}

int child_count(const Pool &pool, Handle node) noexcept {
    return pool.length(node) - 2;
}

void set_parent(Pool &pool, Handle subtree, Handle parent) noexcept {
    // A 4-byte block fits the record's own storage, so this allocates nothing.
    pool.assign(pool.next(subtree), handle_bytes(parent), Kind::block);
}

namespace {

// A subtree that can be linked under node: both nodes, and not the same one.
bool linkable(const Pool &pool, Handle node, Handle subtree) noexcept {
    return node != subtree && is_node(pool, node) && is_node(pool, subtree);
}

}  // namespace

bool append_child(Pool &pool, Handle node, Handle subtree) {
    if (!linkable(pool, node, subtree) || !pool.append(node, handle_bytes(subtree), Kind::block)) {
        return false;
    }
    set_parent(pool, subtree, node);
    return true;
}

Handle add_new_child(Pool &pool, Handle node, std::string_view data, Kind kind) noexcept {
    if (!is_node(pool, node)) {
        return 0;
    }
    Handle child = 0;
    try {
        child = make_node(pool, data, kind);
        if (append_child(pool, node, child)) {
            return child;
        }
    } catch (const std::bad_alloc &) {
    }
    release_tree(pool, child);
    return 0;
}

bool insert_child(Pool &pool, Handle node, Handle subtree, int position) {
    const int count = child_count(pool, node);
    if (!linkable(pool, node, subtree) || position < 0 || position > count) {
        return false;
    }
    if (position == count) {
        return append_child(pool, node, subtree);
    }
    // Inserting at a member after the first leaves the node's handle as it is.
    Handle list = node;
    if (!pool.insert(list, position + 2, handle_bytes(subtree), Kind::block)) {
        return false;
    }
    set_parent(pool, subtree, node);
    return true;
}

Handle replace_child(Pool &pool, Handle node, Handle subtree, int position) {
    const Handle former = child_at(pool, node, position);
    if (former == 0 || !linkable(pool, node, subtree)) {
        return 0;
    }
    pool.replace(node, position + 2, handle_bytes(subtree), Kind::block);
    set_parent(pool, subtree, node);
    return former;
}

int release_tree(Pool &pool, Handle node) noexcept {
    if (!pool.live(node)) {
        return 0;
    }
    // Depth first without a stack: each step down takes the first child record out of the
    // current node and notes the way back in the child's parent member; a node without
    // children left is released and the walk goes back up. Nothing is allocated, so a release
    // cannot fail half-way, and every record is met once.
    Handle current = node;
    while (pool.live(current)) {
        Handle chain = first_child_record(pool, current);
        if (chain != 0) {
            const Handle child = child_in(pool, chain);
            pool.erase(chain, 0);
            if (child != current && is_node(pool, child)) {
                set_parent(pool, child, current);
                current = child;
            } else if (child != current && pool.live(child)) {
                pool.release(child);
            }
            continue;
        }
        const Handle up = current == node ? 0 : parent_of(pool, current);
        pool.release(current);
        if (current == node) {
            break;
        }
        current = up;
    }
    return 1;
}

bool remove_child(Pool &pool, Handle node, int position) {
    const Handle child = child_at(pool, node, position);
    if (child == 0) {
        return false;
    }
    Handle list = node;  // erasing a member after the first leaves it as it is
    pool.erase(list, position + 2);
    release_tree(pool, child);
    return true;
}

}  // namespace dbferry::arbor
