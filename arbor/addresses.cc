// Node addresses: reading the accepted form ("*" and steps, blanks and empty steps ignored),
// writing the canonical form, a node's position among its siblings and the root of its tree.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "tree.h"

namespace dbferry::arbor {
namespace {

// Turns an address text into a node and a node back into its address text. Reading strips the
// blanks from the caller's buffer, then walks from the start node one number at a time until the
// text ends or a step leads nowhere. Writing goes the other way: it climbs the parent links, asks
// each parent where the node stands among its children, and prints those positions in reverse.
// Handle 0 means "no node" throughout, and upward walks are bounded by the record count so that a
// cycle of parent links ends in failure.
constexpr char step_separator = '*';

// The white space that atoi skips in the C locale.
bool is_c_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One step of an address from current: -1 the parent (member 1), k >= 0 child k (member
// k + 2). 0 when the member is missing.
Handle step_from(const Pool &pool, Handle current, int step) noexcept {
    if (step == -1) {
        return pool.next(current) == 0 ? 0 : parent_of(pool, current);
    }
    return child_at(pool, current, step);
}

// A walk up the parent links longer than the number of records in use has met a cycle.
bool too_long(const Pool &pool, std::size_t steps) noexcept {
    return steps > pool.records_in_use();
}

}  // namespace

int read_int(std::string_view text) noexcept {
    std::size_t i = 0;
    // Without digits the result is 0, so the step "x" names child 0, and "1x" reads as 1.
    while (i < text.size() && is_c_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at INT_MAX + 1 keeps the next multiplication in range however many
        // digits follow, and still lets a minus sign reach INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

Handle resolve_canonical(const Pool &pool, Handle start, std::string_view address) noexcept {
    if (address.empty() || address.front() != step_separator) {
        return 0;
    }
    Handle current = start;
    std::size_t at = 0;
    while (true) {
        // Runs of separators count as one, so "*0**0*" walks like "*0*0", and "***" returns the
        // start.
        while (at < address.size() && address[at] == step_separator) {
            ++at;
        }
        if (at == address.size()) {
            return current;
        }
        std::size_t end = address.find(step_separator, at);
        if (end == std::string_view::npos) {
            end = address.size();
        }
        const int step = read_int(address.substr(at, end - at));
        at = end;
        // The zero check matters for a start of 0, since later steps return as soon as they yield
        // 0.
        if (step < -1 || current == 0) {
            return 0;
        }
        current = step_from(pool, current, step);
        if (current == 0) {
            return 0;
        }
    }
}

Handle resolve(const Pool &pool, Handle start, char *address) noexcept {
    if (address == nullptr || address[0] != step_separator) {
        return 0;
    }
    char *end = address + std::strlen(address);
    // The text is shortened in place even if it then resolves to nothing. It happens before
    // parsing, so "- 1" is read as -1.
    end = std::remove(address, end, ' ');
    *end = '\0';
    return resolve_canonical(pool, start, std::string_view(address, end - address));
}

int position_of(const Pool &pool, Handle node) noexcept {
    if (node == 0 || !is_node(pool, node)) {
        return -2;
    }
    const Handle parent = parent_of(pool, node);
    if (parent == 0) {
        return -1;
    }
    const int count = child_count(pool, parent);
    // A childless parent gives 0 - 2 = -2, the same result as for no node. The search below gives
    // -3 when the parent has children but does not list this one.
    if (count <= 0) {
        return count - 2;
    }
    int k = 0;
    for (Handle r = first_child_record(pool, parent); r != 0 && k < count; r = pool.next(r), ++k) {
        if (child_in(pool, r) == node) {
            return k;
        }
    }
    return -3;
}

Handle root_of(const Pool &pool, Handle node) noexcept {
    if (node == 0 || !is_node(pool, node)) {
        return 0;
    }
    std::size_t steps = 0;
    for (Handle parent = parent_of(pool, node); parent != 0; parent = parent_of(pool, node)) {
        if (!is_node(pool, parent) || too_long(pool, ++steps)) {
            return 0;
        }
        node = parent;
    }
    return node;
}

std::optional<std::string> address_of(const Pool &pool, Handle node) {
    if (node == 0 || !is_node(pool, node)) {
        return std::nullopt;
    }
    // Filled from the node upwards: position 2 under child 0 gives {2, 0}, written backwards as
    // "*0*2".
    std::vector<int> positions;
    for (Handle current = node;;) {
        const Handle parent = parent_of(pool, current);
        if (parent == 0) {
            break;
        }
        const int k = position_of(pool, current);
        // A negative position means the parent does not list the node, so no address would lead
        // back to it.
        if (k < 0 || too_long(pool, positions.size())) {
            return std::nullopt;
        }
        positions.push_back(k);
        current = parent;
    }
    if (positions.empty()) {
        return std::string(1, step_separator);
    }
    std::string address;
    address.reserve(positions.size() * 4);
    char digits[16];
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        address.push_back(step_separator);
        const auto done = std::to_chars(digits, digits + sizeof digits, *it);
        address.append(digits, done.ptr);
    }
    return address;
}

}  // namespace dbferry::arbor
