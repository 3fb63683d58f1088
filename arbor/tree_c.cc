// The C interface of <dbferry/arbor.h> for nodes, addresses, the tree list and tree files: each
// function converts its arguments and calls the C++ side under the pool lock.
#include <dbferry/arbor.h>

#include <cstring>

#include "member_list/c_boundary.h"
#include "tree.h"

namespace ar = dbferry::arbor;
using ar::Handle;
using ar::Kind;
using ar::Pool;
using dbferry::member_list::bad_block;
using dbferry::member_list::block_arg;
using dbferry::member_list::locked;
using dbferry::member_list::read_block;
using dbferry::member_list::read_text;
using dbferry::member_list::text_arg;

namespace {

// Adds a new node with the given data as the last child of the node at address: 1, or 0.
int add_on_address(Pool &pool, Handle start, char *address, std::string_view data, Kind kind) {
    // The address is resolved before anything is allocated, so an address that names no node makes
    // no record. Resolving strips the blanks from the caller's address even when the result is 0.
    const Handle node = ar::resolve(pool, start, address);
    return int{node != 0 && ar::add_new_child(pool, node, data, kind) != 0};
}

}  // namespace

extern "C" {

// The variable that convert_tree takes as var: it names the list last converted, or 0. Overwriting
// it releases nothing, so a list lives on until the holder of its handle releases it.
uint32_t PR_3 = 0;

uint32_t MakeRootElement(const char *text) {
    if (text == nullptr) {
        return 0;
    }
    return locked<Handle>(0, [&](Pool &p) { return ar::make_node(p, text_arg(text), Kind::text); });
}

uint32_t MakeRootElement1(const void *data, int size) {
    if (bad_block(data, size)) {
        return 0;
    }
    return locked<Handle>(
        0, [&](Pool &p) { return ar::make_node(p, block_arg(data, size), Kind::block); });
}

int AddNewTreeToNodeEnd(uint32_t node, uint32_t subtree) {
    return locked(0, [&](Pool &p) { return int{ar::append_child(p, node, subtree)}; });
}

int AddTreeToNode(uint32_t node, uint32_t subtree, int position) {
    return locked(0, [&](Pool &p) { return int{ar::insert_child(p, node, subtree, position)}; });
}

uint32_t RepTreeInNode(uint32_t node, uint32_t subtree, int position) {
    return locked<Handle>(0,
                          [&](Pool &p) { return ar::replace_child(p, node, subtree, position); });
}

int DelTree(uint32_t node) {
    return locked(0, [&](Pool &p) { return ar::release_tree(p, node); });
}

int DelTreeInNode(uint32_t node, int position) {
    return locked(0, [&](Pool &p) { return int{ar::remove_child(p, node, position)}; });
}

int ChangeMembersInTree(uint32_t start, char *address, int first, int second) {
    return locked(0, [&](Pool &p) {
        const Handle node = ar::resolve(p, start, address);
        const int count = node == 0 ? 0 : ar::child_count(p, node);
        // An unresolved address counts as 0 children, so this one test refuses it along with a
        // leaf and any position out of range.
        if (first < 0 || first >= count || second < 0 || second >= count) {
            return 0;
        }
        // Members 0 and 1 hold the data and the parent's handle, so child positions are shifted by
        // 2: with three children, swapping 0 and 2 swaps members 2 and 4. Without the range check
        // a position of -1 would move the parent's handle.
        return int{p.swap(node, first + 2, second + 2)};
    });
}

uint32_t GetOneOfNextAddresses(uint32_t node, int position) {
    return locked<Handle>(0, [&](Pool &p) { return ar::child_at(p, node, position); });
}

uint32_t GetPrevAddress(uint32_t node) {
    return locked<Handle>(0, [&](Pool &p) { return ar::parent_of(p, node); });
}

uint32_t FindRoot(uint32_t node) {
    return locked<Handle>(0, [&](Pool &p) { return ar::root_of(p, node); });
}

int LenInNode(uint32_t node) {
    // A leaf has 0 children, so failure needs a value below that.
    return locked(-2, [&](Pool &p) { return ar::child_count(p, node); });
}

int WhatIsMyNumber(uint32_t node) {
    return locked(-2, [&](Pool &p) { return ar::position_of(p, node); });
}

int WhatIsMyWay(uint32_t node, char *buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    return locked(0, [&](Pool &p) {
        const std::optional<std::string> address = ar::address_of(p, node);
        if (!address) {
            return 0;
        }
        // The extra byte is the closing NUL. No size is passed, so buffer must have room for the
        // whole address and that NUL; on a result of 0 it is left untouched.
        std::memcpy(buffer, address->c_str(), address->size() + 1);
        return 1;
    });
}

uint32_t GetNodeAddress(uint32_t start, char *address) {
    return locked<Handle>(0, [&](Pool &p) { return ar::resolve(p, start, address); });
}

int ReadInNode(uint32_t node, char *buffer) {
    return locked(0, [&](Pool &p) { return read_text(p, node, buffer); });
}

int ReadInNode1(uint32_t node, void *buffer, int size) {
    return locked(0, [&](Pool &p) { return read_block(p, node, buffer, size); });
}

int ReadOnAddress(uint32_t start, char *address, char *buffer) {
    return locked(0, [&](Pool &p) { return read_text(p, ar::resolve(p, start, address), buffer); });
}

int ReadOnAddress1(uint32_t start, char *address, void *buffer, int size) {
    return locked(
        0, [&](Pool &p) { return read_block(p, ar::resolve(p, start, address), buffer, size); });
}

int RepOnAddress(uint32_t start, char *address, const char *text) {
    return locked(0, [&](Pool &p) {
        const Handle node = ar::resolve(p, start, address);
        // Only member 0 is replaced, so the parent and child links stay. The address is resolved
        // before text is checked, so its blanks go even when text is null.
        return int{node != 0 && text != nullptr && p.replace(node, 0, text_arg(text), Kind::text)};
    });
}

int RepOnAddress1(uint32_t start, char *address, const void *data, int size) {
    return locked(0, [&](Pool &p) {
        const Handle node = ar::resolve(p, start, address);
        return int{node != 0 && !bad_block(data, size) &&
                   p.replace(node, 0, block_arg(data, size), Kind::block)};
    });
}

int LenOnAddress(uint32_t start, char *address) {
    return locked(-1, [&](Pool &p) {
        const Handle node = ar::resolve(p, start, address);
        // -1 tells an address that names no node from a leaf, which gives 0.
        return node == 0 ? -1 : ar::child_count(p, node);
    });
}

int AddToEndOnAddress(uint32_t start, char *address, const char *text) {
    return locked(0, [&](Pool &p) {
        if (text == nullptr) {
            // The address is resolved all the same, as a failed node would leave it.
            ar::resolve(p, start, address);
            return 0;
        }
        return add_on_address(p, start, address, text_arg(text), Kind::text);
    });
}

int AddToEndOnAddress1(uint32_t start, char *address, const void *data, int size) {
    return locked(0, [&](Pool &p) {
        if (bad_block(data, size)) {
            ar::resolve(p, start, address);
            return 0;
        }
        return add_on_address(p, start, address, block_arg(data, size), Kind::block);
    });
}

uint32_t TreeToList(uint32_t tree) {
    return locked<Handle>(0, [&](Pool &p) {
        if (!ar::is_node(p, tree)) {
            // A plain 0 would be an int, and the lambda's two returns must have the same type.
            return Handle{0};
        }
        // When memory runs out the exception passes this assignment by and PR_3 keeps its old
        // value; a conversion that returns 0 clears it.
        PR_3 = ar::tree_to_list(p, tree);
        return PR_3;
    });
}

uint32_t TreeToList_(uint32_t node, uint32_t list) {
    // The conversion overwrites each node's data with its line number. With list 0, a root "r"
    // with leaves "a" and "b" gives parent numbers -1, 0, 0, and the nodes then read 0, 1, 2; with
    // a list of three members the numbers start at 3. A caller who still needs the data must copy
    // the tree first.
    return locked<Handle>(0, [&](Pool &p) { return ar::convert_tree(p, node, list, PR_3); });
}

uint32_t CopyTree(uint32_t node, uint32_t destination) {
    // With a destination the result is that same handle, not the new node's, and nodes that could
    // not be added are skipped without a sign. Block data is copied as text, up to its first NUL.
    return locked<Handle>(0, [&](Pool &p) { return ar::copy_tree(p, node, destination); });
}

uint32_t ListToTree(uint32_t list) {
    return locked<Handle>(0, [&](Pool &p) { return ar::list_to_tree(p, list); });
}

uint32_t TextFileToList_std(const char *path) {
    // Blank lines become empty members. A read error still returns the lines read before it,
    // unlike FileToTree, which then returns 0.
    return locked<Handle>(0, [&](Pool &p) { return ar::file_to_list(p, path); });
}

uint32_t FileToTree(const char *path) {
    // A line without a tab, even a blank one, stops the reading, and the nodes built so far are
    // released.
    return locked<Handle>(0, [&](Pool &p) { return ar::file_to_tree(p, path); });
}

int TreeToFile(uint32_t tree, const char *path) {
    if (tree == 0 || path == nullptr) {
        return 0;
    }
    return locked(0, [&](Pool &p) {
        if (!ar::is_node(p, tree)) {
            return 0;
        }
        // The tree list goes straight to the file and is not kept.
        PR_3 = 0;
        // PR_3 is already 0 here, so it stays cleared even when the file cannot be opened.
        return int{ar::tree_to_file(p, tree, path)};
    });
}

int AddListOnAddress(uint32_t start, uint32_t list, char *address) {
    // Members become the last children in list order. If one cannot be added, those before it stay
    // under the node although the result is 0.
    return locked(0, [&](Pool &p) { return int{ar::add_list(p, start, list, address)}; });
}

void ToLOW1(char *text) {
    // No lock is taken, as only the caller's text is touched. Bytes change one for one, so the
    // length stays: 0x41 becomes 0x61, 0x8F becomes 0xAF and 0x90 becomes 0xE0. Multi-byte UTF-8
    // text would be altered inside its characters.
    ar::lower_case(text);
}

}  // extern "C"
