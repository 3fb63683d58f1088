// The tree list: converting a tree to it (on a copy, or in place with line numbers left in the
// nodes), copying trees, building a tree from a list, hanging a list's members under a node,
// and the module's lower-casing.
#include <charconv>
#include <new>

#include "preorder.h"
#include "tree_lines.h"

namespace dbferry::arbor {
namespace {

// Decimal text of n, as "%d" writes it.
std::string_view decimal(int n, char (&digits)[16]) noexcept {
    const auto done = std::to_chars(digits, digits + sizeof digits, n);
    return {digits, static_cast<std::size_t>(done.ptr - digits)};
}

}  // namespace

void append_line(std::string &out, int parent_line, std::string_view data) {
    char digits[16];
    out.append(decimal(parent_line, digits));
    out.push_back('\t');
    out.append(data);
}

Handle tree_to_list(Pool &pool, Handle tree) {
    // A conversion that cannot take every node fails as a whole: no list lacking a subtree.
    Handle list = 0;
    bool complete = true;
    try {
        for_each_tree_line(pool, tree, [&](std::string_view line) {
            if (list == 0) {
                list = pool.create(line, Kind::text);
                return true;
            }
            complete = complete && pool.append(list, line, Kind::text);
            return complete;
        });
    } catch (const std::bad_alloc &) {
        pool.release(list);
        throw;
    }
    if (!complete) {
        pool.release(list);
        return 0;
    }
    return list;
}

Handle convert_tree(Pool &pool, Handle node, Handle list, Handle &var) {
    if (node == 0) {
        return 0;
    }
    var = list;
    if (list != 0 && !pool.live(list)) {
        return 0;
    }
    // Appending goes to the chain's head, where the tail is kept; line numbers count the
    // members from list on, as the list's length seen from list does.
    Handle head = list == 0 ? 0 : pool.head(list);
    int next_line = list == 0 ? 0 : pool.length(list);
    Handle created = 0;      // the list made here when list is 0
    Handle first_added = 0;  // the first record appended to the caller's list
    bool complete = true;
    std::string line;
    bool done = false;
    try {
        done = preorder<int>(
            pool, node, [&](Handle current, const int *parent_line, int) -> std::optional<int> {
                if (!complete) {
                    return std::nullopt;
                }
                line.clear();
                append_line(line, parent_line == nullptr ? -1 : *parent_line,
                            data_text(pool, current));
                if (head == 0) {
                    head = created = var = pool.create(line, Kind::text);
                } else if (pool.append(head, line, Kind::text)) {
                    if (first_added == 0) {
                        first_added = pool.seek(head, pool.length(head) - 1);
                    }
                } else {
                    complete = false;
                    return std::nullopt;
                }
                const int number = next_line++;
                char digits[16];
                // A line number is short enough for the record's own storage: no allocation.
                pool.assign(current, decimal(number, digits), Kind::text);
                return number;
            });
    } catch (const std::bad_alloc &) {
        complete = false;
    }
    if (!complete) {
        // No list lacking a subtree: the members of this call go again (the caller's list is
        // cut back to what it held), and the nodes keep the line numbers they were given.
        if (created != 0) {
            pool.release(created);
            var = 0;
        } else {
            pool.release(first_added);
        }
        return 0;
    }
    return done ? var : 0;
}

namespace {

// Where a copied node's children go: the destination node that the source node's address
// names, and the last child record of it that was looked at, so that the next child is one
// step along the chain.
struct CopyTarget {
    Handle node = 0;
    Handle record = 0;  // record of child `position` of node, or 0 when not known
    int position = -1;
};

// Child position of target.node, stepping from the record last looked at when it can.
Handle child_of_target(const Pool &pool, CopyTarget &target, int position) noexcept {
    Handle record = 0;
    if (position == 0) {
        record = first_child_record(pool, target.node);
    } else if (target.record != 0 && target.position == position - 1) {
        record = pool.next(target.record);
    } else {
        record = pool.seek(target.node, position + 2);
    }
    target.record = record;
    target.position = position;
    return record == 0 ? 0 : child_in(pool, record);
}

}  // namespace

Handle copy_tree(Pool &pool, Handle node, Handle destination) {
    if (node == 0 || !is_node(pool, node)) {
        return 0;
    }
    Handle result = 0;
    CopyTarget top;
    if (destination == 0) {
        result = make_node(pool, data_text(pool, node), Kind::text);
        top.node = result;
    } else {
        // The copy of node goes under the destination node that its parent's address names,
        // and each descendant under the one that its own parent's address names. Copying into
        // the source's own tree would copy the copies without end, so that is refused.
        const Handle parent = parent_of(pool, node);
        if (parent == 0 || !is_node(pool, destination) ||
            root_of(pool, destination) == root_of(pool, node)) {
            return 0;
        }
        const std::optional<std::string> address = address_of(pool, parent);
        const Handle target = address ? resolve_canonical(pool, destination, *address) : 0;
        if (target == 0 || add_new_child(pool, target, data_text(pool, node), Kind::text) == 0) {
            return 0;
        }
        result = destination;
        top.node = child_at(pool, target, position_of(pool, node));
    }
    // A new copy that cannot take every node fails as a whole. Into a destination, a node that
    // cannot be added is left out with its subtree, as a node whose parent's address names
    // nothing there is.
    bool complete = true;
    try {
        preorder<CopyTarget>(
            pool, node,
            [&](Handle source, CopyTarget *parent, int position) -> std::optional<CopyTarget> {
                if (parent == nullptr) {
                    return top;
                }
                if (!complete || parent->node == 0) {
                    return std::nullopt;
                }
                if (add_new_child(pool, parent->node, data_text(pool, source), Kind::text) == 0) {
                    complete = destination != 0;
                    return std::nullopt;
                }
                return CopyTarget{child_of_target(pool, *parent, position), 0, -1};
            });
    } catch (const std::bad_alloc &) {
        if (destination != 0) {
            throw;
        }
        complete = false;
    }
    if (!complete) {
        release_tree(pool, result);
        return 0;
    }
    return result;
}

TreeBuilder::~TreeBuilder() {
    if (!nodes_.empty()) {
        release_tree(pool_, nodes_.front());
    }
}

bool TreeBuilder::add(std::string_view line) noexcept {
    if (failed_) {
        return false;
    }
    failed_ = true;
    // The parent field is the first tab-separated word; the data is all after the first tab.
    const std::size_t field_begin = line.find_first_not_of('\t');
    const std::size_t tab = line.find('\t');
    if (field_begin == std::string_view::npos || tab == std::string_view::npos) {
        return false;
    }
    const std::size_t field_end = line.find('\t', field_begin);
    const int parent = read_int(line.substr(field_begin, field_end - field_begin));
    const std::size_t number = nodes_.size();
    if (parent >= 0 ? static_cast<std::size_t>(parent) >= number : number != 0) {
        return false;
    }
    const std::string_view data = line.substr(tab + 1);
    Handle node = 0;
    try {
        // Room first, so that a node once made is always recorded (and released on failure).
        if (nodes_.size() == nodes_.capacity()) {
            nodes_.reserve(nodes_.empty() ? 64 : nodes_.size() * 2);
        }
        node = number == 0 ? make_node(pool_, data, Kind::text)
                           : add_new_child(pool_, nodes_[static_cast<std::size_t>(parent)], data,
                                           Kind::text);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (node == 0) {
        return false;
    }
    nodes_.push_back(node);
    failed_ = false;
    return true;
}

Handle TreeBuilder::finish() noexcept {
    if (failed_ || nodes_.empty()) {
        return 0;
    }
    const Handle root = nodes_.front();
    nodes_.clear();
    return root;
}

Handle list_to_tree(Pool &pool, Handle list) {
    const int count = pool.length(list);
    if (count <= 0) {
        return 0;
    }
    TreeBuilder builder(pool);
    Handle record = list;
    for (int i = 0; i < count && record != 0; ++i, record = pool.next(record)) {
        if (!builder.add(member_list::text_of(pool.bytes(record)))) {
            return 0;
        }
    }
    return builder.finish();
}

bool add_list(Pool &pool, Handle start, Handle list, char *address) {
    // The members are counted first: the list may be the target node's own chain, which grows.
    const int count = pool.length(list);
    if (count <= 0 || address == nullptr) {
        return false;
    }
    // Appending children leaves every address that named the target naming it still.
    const Handle target = resolve(pool, start, address);
    if (target == 0) {
        return false;
    }
    Handle record = list;
    for (int i = 0; i < count && record != 0; ++i, record = pool.next(record)) {
        if (add_new_child(pool, target, member_list::text_of(pool.bytes(record)), Kind::text) ==
            0) {
            return false;
        }
    }
    return true;
}

void lower_case(char *text) noexcept {
    if (text == nullptr) {
        return;
    }
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        if (byte >= 0x41 && byte <= 0x5A) {
            *text = static_cast<char>(byte + 0x20);
        } else if (byte >= 0x80 && byte <= 0x8F) {
            *text = static_cast<char>(byte + 0x20);
        } else if (byte >= 0x90 && byte <= 0x9F) {
            *text = static_cast<char>(byte + 0x50);
        } else if (byte == 0xF0) {
            *text = static_cast<char>(0xF1);
        }
    }
}

}  // namespace dbferry::arbor
