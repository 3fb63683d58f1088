// Depth-first pre-order traversal of a tree on an explicit stack, so that the depth of a tree
// never touches the machine stack. Children are taken along each node's chain of child records,
// one step per child, instead of being sought by position again and again.
#ifndef DBFERRY_ARBOR_PREORDER_H
#define DBFERRY_ARBOR_PREORDER_H

#include <optional>
#include <utility>
#include <vector>

#include "tree.h"

namespace dbferry::arbor {

// Visits top and then its descendants in pre-order. visit(node, parent_value, position) is
// called with parent_value null for top, and otherwise with the value that the visit of the
// node's parent returned and the node's position among its siblings; it returns the value to
// hand to the node's children, or nothing to leave the node's descendants unvisited. A child
// slot holding no handle ends its parent's children, and a child that is not a node is passed
// over with its descendants, as taking "child k until there is none" would do.
//
// Returns false when top was not visited (top is no node, or its visit returned nothing).
template <typename Value, typename Visit>
bool preorder(const Pool &pool, Handle top, Visit &&visit) {
    if (!is_node(pool, top)) {
        return false;
    }
    std::optional<Value> top_value = visit(top, static_cast<Value *>(nullptr), 0);
    if (!top_value) {
        return false;
    }
    struct Frame {
        Handle record;  // the next child record to take
        int position;   // that child's position
        Value value;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{first_child_record(pool, top), 0, std::move(*top_value)});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        const Handle record = frame.record;
        const Handle child = record == 0 ? 0 : child_in(pool, record);
        if (child == 0) {
            stack.pop_back();
            continue;
        }
        frame.record = pool.next(record);
        const int position = frame.position++;
        if (!is_node(pool, child)) {
            continue;
        }
        std::optional<Value> value = visit(child, &frame.value, position);
        if (value) {
            // frame is not used past this point: the push may move it.
            stack.push_back(Frame{first_child_record(pool, child), 0, std::move(*value)});
        }
    }
    return true;
}

}  // namespace dbferry::arbor

#endif  // DBFERRY_ARBOR_PREORDER_H
