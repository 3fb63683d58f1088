// Walks over whole trees: the four collecting walks (all nodes, equal texts, leaves, one depth),
// the children's texts of one node, the comparison of two trees and the level count of an
// address.
//
// Nothing here recurses: the walks keep their own stack of child-record cursors, one per level
// (preorder.h for one tree), so a chain a million levels deep costs a million small frames on
// the heap. The collecting walks keep the address of the node they stand on in one growing
// buffer ("*0*2" for the node reached by children 0 and 2), appending a step on the way down and
// cutting it on the way up, so writing an address costs its own length instead of a climb to
// the root with a sibling scan per level.
#include <charconv>
#include <new>
#include <optional>
#include <vector>

#include "preorder.h"
#include "tree.h"

namespace dbferry::arbor {
namespace {

// More levels than half the records in use can only come from a cycle in a damaged tree (every
// node holds at least two records): a walk goes no deeper instead of running until memory is gone.
std::size_t level_limit(const Pool &pool) noexcept {
    return pool.records_in_use() / 2 + 1;
}

// Number of steps of a canonical address.
int steps_in(std::string_view address) noexcept {
    int steps = 0;
    for (const char c : address) {
        steps += c == '*';
    }
    return steps;
}

class Collector {
  public:
    Collector(Pool &pool, Walk walk, std::string_view text, int level, Handle &list)
        : pool_(pool), walk_(walk), text_(text), level_(level), list_(list) {}

    void run(Handle start) {
        const std::size_t limit = level_limit(pool_);
        preorder<Place>(
            pool_, start, [&](Handle node, Place *parent, int position) -> std::optional<Place> {
                const Place place = parent == nullptr || parent_of(pool_, node) != parent->node
                                        ? place_by_parents(node, parent)
                                        : place_below(*parent, node, position);
                visit(place);
                if (static_cast<std::size_t>(place.levels) >= limit) {
                    return std::nullopt;
                }
                return place;
            });
    }

  private:
    // Where a node's address stands: the first length bytes of buffers_[buffer] ("" for a
    // root, which is written "*").
    struct Place {
        Handle node;
        std::size_t buffer;
        std::size_t length;
        int depth;
        int levels;  // levels below the walk's start
        bool addressable;
    };

    // A child of the node at parent, met where its parent member says it is: its address is
    // the parent's and one step.
    Place place_below(const Place &parent, Handle node, int position) {
        std::string &address = buffers_[parent.buffer];
        address.resize(parent.length);
        char digits[16];
        address += '*';
        address.append(digits, std::to_chars(digits, digits + sizeof digits, position).ptr);
        return {node,
                parent.buffer,
                address.size(),
                parent.depth + 1,
                parent.levels + 1,
                parent.addressable};
    }

    // The start, or a subtree linked in two places: its address follows its own parent member
    // and is kept in a buffer of its own, so the buffer of the walk's path stays as it was.
    Place place_by_parents(Handle node, const Place *parent) {
        std::optional<std::string> address = address_of(pool_, node);
        std::string written = address && *address != "*" ? std::move(*address) : std::string();
        const int depth = steps_in(written);
        const int levels = parent == nullptr ? 0 : parent->levels + 1;
        buffers_.push_back(std::move(written));
        return {node,   buffers_.size() - 1, buffers_.back().size(), depth,
                levels, address.has_value()};
    }

    bool qualifies(const Place &place) const noexcept {
        switch (walk_) {
            case Walk::all:
                return true;
            case Walk::equal_text:
                return data_text(pool_, place.node) == text_;
            case Walk::leaves:
                return first_child_record(pool_, place.node) == 0;
            case Walk::level:
                return place.depth == level_;
        }
        return false;
    }

    // A qualifying node's address goes into the list; a list that cannot be started or grown
    // misses that address and the walk goes on.
    void visit(const Place &place) {
        if (!place.addressable || !qualifies(place)) {
            return;
        }
        const std::string_view address =
            place.length == 0 ? std::string_view("*")
                              : std::string_view(buffers_[place.buffer]).substr(0, place.length);
        try {
            if (list_ == 0) {
                list_ = pool_.create(address, Kind::text);
            } else {
                pool_.append(list_, address, Kind::text);
            }
        } catch (const std::bad_alloc &) {
        }
    }

    Pool &pool_;
    Walk walk_;
    std::string_view text_;
    int level_;
    Handle &list_;
    std::vector<std::string> buffers_;  // [0] the walk's path; more for subtrees linked twice
};

}  // namespace

Handle collect(Pool &pool, Handle node, Handle list, Walk walk, std::string_view text, int level,
               Handle &var) {
    if (node == 0 || !is_node(pool, node)) {
        return 0;
    }
    var = list;
    try {
        Collector(pool, walk, text, level, var).run(node);
    } catch (const std::bad_alloc &) {
        // The walk stops early; the list keeps the addresses already added.
    }
    return var;
}

namespace {

// The children lists: one member per child that is a node, made from its data by member_of.
template <typename MemberOf>
Handle children_list(Pool &pool, Handle start, char *address, Kind kind, MemberOf member_of) {
    if (start == 0) {
        return 0;
    }
    const Handle node = resolve(pool, start, address);
    if (node == 0) {
        return 0;
    }
    Handle list = 0;
    try {
        for (Handle r = first_child_record(pool, node); r != 0; r = pool.next(r)) {
            const Handle child = child_in(pool, r);
            if (child == 0 || !is_node(pool, child)) {
                continue;
            }
            const std::string_view member = member_of(pool.bytes(child));
            if (list == 0) {
                list = pool.create(member, kind);
            } else {
                pool.append(list, member, kind);
            }
        }
    } catch (...) {
        pool.release(list);
        throw;
    }
    return list;
}

}  // namespace

Handle children_texts(Pool &pool, Handle start, char *address) {
    return children_list(pool, start, address, Kind::text,
                         [](std::string_view data) { return member_list::text_of(data); });
}

Handle children_blocks(Pool &pool, Handle start, char *address, int size) {
    if (size < 0) {
        return 0;
    }
    // Each block holds size bytes of the child's data, zeros standing in past its end.
    std::string block;
    return children_list(pool, start, address, Kind::block, [&](std::string_view data) {
        block.assign(data.substr(0, static_cast<std::size_t>(size)));
        block.resize(static_cast<std::size_t>(size), '\0');
        return std::string_view(block);
    });
}

int compare_trees(const Pool &pool, Handle first, Handle second) {
    if (first == 0 || second == 0 || !is_node(pool, first) || !is_node(pool, second)) {
        return -1;
    }
    if (data_text(pool, first) != data_text(pool, second)) {
        return 1;
    }
    // Children pair by position; the walk under a pair ends with first's children, so children
    // of second past first's last one are never looked at.
    struct Pair {
        Handle first;
        Handle second;  // child records of the two nodes, at the same position
    };
    const std::size_t limit = level_limit(pool);
    std::vector<Pair> stack{{first_child_record(pool, first), first_child_record(pool, second)}};
    while (!stack.empty()) {
        Pair &pair = stack.back();
        const Handle a = pair.first == 0 ? 0 : child_in(pool, pair.first);
        if (a == 0) {
            stack.pop_back();
            continue;
        }
        const Handle b = pair.second == 0 ? 0 : child_in(pool, pair.second);
        if (b == 0 || !is_node(pool, a) || !is_node(pool, b) ||
            data_text(pool, a) != data_text(pool, b)) {
            return 1;
        }
        pair.first = pool.next(pair.first);
        pair.second = pool.next(pair.second);
        if (stack.size() >= limit) {
            return -1;  // a cycle: the trees have no end to compare
        }
        stack.push_back({first_child_record(pool, a), first_child_record(pool, b)});
    }
    return 0;
}

int count_levels(std::string_view text, char blank, char separator) noexcept {
    if (text.size() == 1 && text[0] == separator) {
        return 0;
    }
    // Words as the word model that keeps extra separators cuts them, over the text without its
    // blanks: a word is a run of separators, then the bytes up to the next separator, which ends
    // the word and is consumed with it.
    enum class State { start, separators, body };
    State state = State::start;
    int words = 0;
    for (const char c : text) {
        if (c == blank) {
            continue;
        }
        switch (state) {
            case State::start:
                ++words;
                state = c == separator ? State::separators : State::body;
                break;
            case State::separators:
                if (c != separator) {
                    state = State::body;
                }
                break;
            case State::body:
                if (c == separator) {
                    state = State::start;
                }
                break;
        }
    }
    return words;
}

}  // namespace dbferry::arbor
