// Byte queues: creation, adding, taking and looking. Adding and taking single bytes follow the
// ring rules of the header exactly; a run is added byte by byte, and the run operations that take
// or look copy whole runs of the ring at once and leave the header as the same sequence of
// single-byte operations would.
#include "queue.h"

#include <algorithm>
#include <cstring>

namespace dbferry::spool {
namespace {

// The header after `taken` (>= 1) bytes were taken from the front: the slot after the last byte
// taken becomes read_pos, and the queue is no longer full.
void drop_front(char *block, QueueHeader h, std::size_t taken) noexcept {
    const std::size_t next = static_cast<std::size_t>(oldest_index(h)) + taken;
    h.read_pos = static_cast<std::int32_t>(next % static_cast<std::size_t>(h.length));
    h.full = 0;
    store_queue_header(block, h);
}

}  // namespace

void QueueContents::copy(std::size_t from, std::size_t count, char *out) const noexcept {
    if (from < older.size()) {
        const std::size_t head = std::min(count, older.size() - from);
        std::memcpy(out, older.data() + from, head);
        out += head;
        count -= head;
        from = 0;
    } else {
        from -= older.size();
    }
    if (count > 0) {
        std::memcpy(out, newer.data() + from, count);
    }
}

detail::BlockOwner create_queue(int length) noexcept {
    if (length < 1) {
        return nullptr;
    }
    detail::BlockOwner block =
        detail::allocate_block(kQueueHeaderSize + static_cast<std::size_t>(length));
    if (block) {
        store_queue_header(block.get(), QueueHeader{0, 0, length, 0});
    }
    return block;
}

int add_to_queue_no_erase(char *block, char byte) noexcept {
    if (block[detail::kFullAt] != 0) {
        return 1;
    }
    add_to_queue(block, byte);
    return 0;
}

int add_array_no_erase(char *block, const char *data, int n) noexcept {
    int stored = 0;
    while (stored < n && add_to_queue_no_erase(block, data[stored]) == 0) {
        ++stored;
    }
    return stored;
}

int take_from_queue(char *block, char &byte) noexcept {
    QueueContents contents;
    if (const int code = read_contents(block, contents); code != 0) {
        return code;
    }
    byte = contents[0];
    drop_front(block, load_queue_header(block), 1);
    return 0;
}

int take_array_from_queue(char *block, char *buffer, int n) noexcept {
    if (n <= 0) {
        return 0;
    }
    QueueContents contents;
    if (read_contents(block, contents) != 0) {
        buffer[0] = '\0';
        return 0;
    }
    const std::size_t wanted = static_cast<std::size_t>(n);
    const std::size_t taken = std::min(wanted, contents.size());
    contents.copy(0, taken, buffer);
    drop_front(block, load_queue_header(block), taken);
    if (taken < wanted) {
        buffer[taken] = '\0';
    }
    return static_cast<int>(taken);
}

void take_string_from_queue(char *block, char *buffer) noexcept {
    QueueContents contents;
    if (read_contents(block, contents) != 0) {
        buffer[0] = '\0';
        return;
    }
    contents.copy(0, contents.size(), buffer);
    buffer[contents.size()] = '\0';
    drop_front(block, load_queue_header(block), contents.size());
}

int look_in_queue(const char *block, char *buffer, int limit) noexcept {
    QueueContents contents;
    if (const int code = read_contents(block, contents); code != 0) {
        return code;
    }
    std::size_t count = contents.size();
    if (limit >= 0) {
        count = std::min(count, static_cast<std::size_t>(limit));
    }
    contents.copy(0, count, buffer);
    buffer[count] = '\0';
    return 0;
}

int queue_parameter(const char *block, int code) noexcept {
    const QueueHeader h = load_queue_header(block);
    switch (code) {
        case 0:
            return h.read_pos;
        case 1:
            return h.write_pos;
        case 2:
            return h.length;
        default:
            return code < 0 ? h.length : h.full;
    }
}

}  // namespace dbferry::spool
