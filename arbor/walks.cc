// Walks over whole trees: the four collecting walks (all nodes, equal texts, leaves, one depth),
// the children's texts of one node, the comparison of two trees and the level count of an
// address.
//
// Nothing here recurses: each walk keeps its own stack of child-record cursors, one per level,
// so a chain a million levels deep costs a million small frames on the heap. The collecting walks
// keep the address of the node they stand on in one growing buffer ("*0*2" for the node reached by
// children 0 and 2), appending a step on the way down and cutting it on the way up, so writing an
// address costs its own length instead of a climb to the root with a sibling scan per level.
#include <charconv>
#include <new>
#include <vector>

#include "tree.h"

namespace dbferry::arbor {
namespace {

// More levels than half the records in use can only come from a cycle in a damaged tree (every
// node holds at least two records): a walk stops there instead of running until memory is gone.
std::size_t level_limit(const Pool &pool) noexcept {
    return pool.records_in_use() / 2 + 1;
}

// The canonical address of node by its parent links, as it is written for a node met away from
// the walk's path: the position among the parent's children is the first one that names node.
// Gives false (address untouched) when a parent does not list its child or the links loop.
bool address_by_parents(const Pool &pool, Handle node, std::string &address) {
    std::vector<int> steps;
    const std::size_t limit = level_limit(pool);
    for (Handle current = node;;) {
        const Handle parent = parent_of(pool, current);
        if (parent == 0) {
            break;
        }
        if (!pool.live(parent) || steps.size() > limit) {
            return false;
        }
        int position = 0;
        Handle record = first_child_record(pool, parent);
        while (record != 0 && child_in(pool, record) != current) {
            record = pool.next(record);
            ++position;
        }
        if (record == 0) {
            return false;
        }
        steps.push_back(position);
        current = parent;
    }
    std::string written;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        written += '*';
        written += std::to_string(*step);
    }
    address = std::move(written);
    return true;
}

void append_step(std::string &address, int position) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    address += '*';
    address.append(digits, end);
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
        Frame top{start, first_child_record(pool_, start), 0, 0, 0, true};
        top.addressable = address_by_parents(pool_, start, address_);
        top.depth = steps_in(address_);
        top.length = address_.size();
        visit(top);
        const std::size_t limit = level_limit(pool_);
        std::vector<Frame> stack{top};
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const Handle child = frame.record == 0 ? 0 : child_in(pool_, frame.record);
            if (child == 0) {  // end of the chain, or a null handle, ends the children
                stack.pop_back();
                if (!restores_.empty() && restores_.back().level == stack.size()) {
                    address_ = std::move(restores_.back().address);
                    restores_.pop_back();
                }
                continue;
            }
            const int position = frame.position++;
            frame.record = pool_.next(frame.record);
            if (!is_node(pool_, child)) {
                continue;
            }
            Frame next{
                child, first_child_record(pool_, child), 0, 0, frame.depth + 1, frame.addressable};
            if (parent_of(pool_, child) == frame.node) {
                address_.resize(frame.length);
                append_step(address_, position);
            } else {
                // A subtree linked in two places: its address follows its own parent member. The
                // buffer then holds that address until the subtree is done.
                restores_.push_back({stack.size(), address_.substr(0, frame.length)});
                next.addressable = address_by_parents(pool_, child, address_);
                next.depth = steps_in(address_);
            }
            next.length = address_.size();
            visit(next);
            if (stack.size() >= limit) {
                return;
            }
            stack.push_back(next);
        }
    }

  private:
    struct Frame {
        Handle node;
        Handle record;       // the next child record to take
        int position;        // that child's position
        std::size_t length;  // length of node's address in the buffer
        int depth;
        bool addressable;  // false when the node's address cannot be written
    };

    bool qualifies(const Frame &frame) const noexcept {
        switch (walk_) {
            case Walk::all:
                return true;
            case Walk::equal_text:
                return data_text(pool_, frame.node) == text_;
            case Walk::leaves:
                return first_child_record(pool_, frame.node) == 0;
            case Walk::level:
                return frame.depth == level_;
        }
        return false;
    }

    // A qualifying node's address goes into the list; a list that cannot be started or grown
    // misses that address and the walk goes on.
    void visit(const Frame &frame) {
        if (!frame.addressable || !qualifies(frame)) {
            return;
        }
        const std::string_view address = frame.length == 0
                                             ? std::string_view("*")
                                             : std::string_view(address_).substr(0, frame.length);
        try {
            if (list_ == 0) {
                list_ = pool_.create(address, Kind::text);
            } else {
                pool_.append(list_, address, Kind::text);
            }
        } catch (const std::bad_alloc &) {
        }
    }

    // The buffer as it stood before a subtree whose address was written by its parent links,
    // with the stack level that subtree's frame takes.
    struct Restore {
        std::size_t level;
        std::string address;
    };

    Pool &pool_;
    Walk walk_;
    std::string_view text_;
    int level_;
    Handle &list_;
    std::string address_;
    std::vector<Restore> restores_;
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
            return 1;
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
