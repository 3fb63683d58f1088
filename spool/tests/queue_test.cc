// Byte queues: the ring rules seen through the C interface, the reading operations' NUL rules
// and codes, and the run operations checked against a byte-by-byte model of the ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbferry/spool.h"

namespace {

struct QueueDeleter {
    void operator()(char *queue) const { DeleteQueue(queue); }
};
using Queue = std::unique_ptr<char, QueueDeleter>;

// Feeding goes through the overwriting add, so when fed is longer than length only its last bytes
// stay: length 4 and "abcdef" leave "cdef".
Queue make_queue(int length, const std::string &fed = "") {
    Queue queue(CreateQueue(length));
    for (char c : fed)
        AddToQueue(queue.get(), c);
    return queue;
}

std::string look(const char *queue) {
    std::vector<char> buffer(static_cast<std::size_t>(GetLengthOfQueue(queue)) + 1, '#');
    if (LookStringInQueue(queue, buffer.data()) != 0)
        return "<none>";
    return buffer.data();
}

// The bytes are copied with memcpy, so the offset needs no alignment and the char block is not
// read through an int pointer.
std::int32_t field_at(const char *block, int offset) {
    std::int32_t value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

TEST(ByteQueue, BlockIsAPackedHeaderThenTheRing) {
    Queue q = make_queue(4, "abcdef");
    const char *block = q.get();
    // Bytes a to d fill slots 0 to 3 and write_pos wraps to 0, meeting read_pos, which is pushed
    // on to 1 as the queue becomes full. Then e goes to slot 0 and f to slot 1, each pushing
    // read_pos one further, so it ends at 3 with write_pos at 2.
    EXPECT_EQ(field_at(block, 0), 3);  // read_pos
    EXPECT_EQ(field_at(block, 4), 2);  // write_pos
    EXPECT_EQ(field_at(block, 8), 4);  // length
    EXPECT_EQ(block[12], 1);           // full
    EXPECT_EQ(std::string(block + 13, 4), "efcd");
}

TEST(ByteQueue, RingKeepsTheMostRecentBytesWhenOverfed) {
    Queue q = make_queue(4, "abcdef");
    EXPECT_EQ(look(q.get()), "cdef");
    EXPECT_EQ(GetParOfQueue(q.get(), 0), 3);
    EXPECT_EQ(GetParOfQueue(q.get(), 1), 2);
    EXPECT_EQ(GetParOfQueue(q.get(), 3), 1);
    std::string taken;
    char c = 0;
    // The first take from a full ring reads the slot behind read_pos, here slot 2 with 'c', and
    // clears the full flag without moving read_pos. The next three read slots 3, 0 and 1, after
    // which read_pos meets write_pos at 2 and the queue is empty.
    while (GetFromQueue(q.get(), &c) == 0)
        taken += c;
    EXPECT_EQ(taken, "cdef");
    EXPECT_EQ(GetFromQueue(q.get(), &c), -1);
    EXPECT_EQ(GetParOfQueue(q.get(), 3), 0);
}

TEST(ByteQueue, NoEraseRefusesWhileFull) {
    Queue q = make_queue(4);
    EXPECT_EQ(AddArrayToQueueNoErase(q.get(), "abcdef", 6), 4);
    EXPECT_EQ(look(q.get()), "abcd");
    EXPECT_EQ(AddToQueueNoErase(q.get(), 'x'), 1);
    EXPECT_EQ(AddToQueueNoErase(q.get(), 'y'), 1);
    EXPECT_EQ(look(q.get()), "abcd");
    char c = 0;
    ASSERT_EQ(GetFromQueue(q.get(), &c), 0);
    EXPECT_EQ(c, 'a');
    // One take cleared the full flag, so exactly one byte fits. Storing 'e' makes write_pos catch
    // read_pos again, and the following 'f' is refused.
    EXPECT_EQ(AddToQueueNoErase(q.get(), 'e'), 0);
    EXPECT_EQ(AddToQueueNoErase(q.get(), 'f'), 1);
    EXPECT_EQ(look(q.get()), "bcde");
    // The array form returns how many bytes were stored, so a full queue gives 0 here where the
    // single-byte form gives 1.
    EXPECT_EQ(AddArrayToQueueNoErase(q.get(), "gh", 2), 0);
    EXPECT_EQ(AddArrayToQueueNoErase(q.get(), "gh", 0), 0);
    EXPECT_EQ(AddArrayToQueueNoErase(q.get(), "gh", -3), 0);
}

TEST(ByteQueue, LookOfAFullQueueWritesTheBytesAndOneNul) {
    Queue q = make_queue(4, "wxyz");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(LookStringInQueue(q.get(), buffer), 0);
    // Index 4 holds the NUL and index 5 still holds the filler, which shows that nothing is
    // written past the terminator.
    EXPECT_EQ(std::string(buffer, 6), std::string("wxyz\0#", 6));
    EXPECT_EQ(look(q.get()), "wxyz");  // unchanged by looking
}

TEST(ByteQueue, CapacityOneAlwaysReadsAsEmpty) {
    Queue q = make_queue(1, "ab");
    // With one slot both positions wrap back to 0 after each add, so the full flag is set while
    // read_pos equals write_pos. The reading operations test the positions first and report an
    // empty queue, whereas the no-erase add looks at the flag and refuses.
    EXPECT_EQ(GetParOfQueue(q.get(), 0), 0);
    EXPECT_EQ(GetParOfQueue(q.get(), 1), 0);
    EXPECT_EQ(GetParOfQueue(q.get(), 3), 1);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetFromQueue(q.get(), buffer), -1);
    EXPECT_EQ(LookStringInQueue(q.get(), buffer), -1);
    EXPECT_EQ(LookArrayInQueue(q.get(), buffer, 1), -1);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(AddToQueueNoErase(q.get(), 'c'), 1);
    // Asking for 2 bytes from a queue that reads as empty takes none and still writes the NUL,
    // because fewer than n were taken.
    EXPECT_EQ(GetArrayFromQueue(q.get(), buffer, 2), 0);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(ByteQueue, LookArrayCopiesAtMostNBytesAndAlwaysANul) {
    struct Case {
        int n;
        std::string expected;
    };
    // A limit of 0 succeeds with an empty text, a negative one copies everything held, and one
    // above the 3 held bytes changes nothing.
    const Case cases[] = {{2, "xy"}, {0, ""}, {-1, "xyz"}, {3, "xyz"}, {9, "xyz"}};
    Queue q = make_queue(5, "xyz");
    for (const Case &c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LookArrayInQueue(q.get(), buffer, c.n), 0);
        EXPECT_EQ(std::string(buffer), c.expected);
        // The byte after the NUL must still be the filler, so a look may not clear the rest of the
        // buffer.
        EXPECT_EQ(buffer[c.expected.size() + 1], '#');
    }
    EXPECT_EQ(look(q.get()), "xyz");
    Queue empty = make_queue(5);
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(LookArrayInQueue(empty.get(), buffer, 0), -1);  // emptiness is tested before n
    EXPECT_EQ(buffer[0], '#');
}

TEST(ByteQueue, GetArrayWritesANulOnlyWhenTheQueueRunsDry) {
    struct Case {
        std::string held;
        int n;
        int taken;
        std::string written;  // bytes from buffer[0], '#' where nothing was written
        std::string left;
    };
    // The NUL depends on taken < n, not on the queue being empty afterwards: 3 bytes taken from
    // "abc" with n = 3 empty the queue but write no NUL. With n of 0 or less the buffer is not
    // touched at all.
    const Case cases[] = {
        {"ab", 5, 2, std::string("ab\0#", 4), "<none>"},
        {"abc", 2, 2, "ab##", "c"},
        {"abc", 3, 3, "abc#", "<none>"},
        {"", 2, 0, std::string("\0###", 4), "<none>"},
        {"abc", 0, 0, "####", "abc"},
        {"abc", -2, 0, "####", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.held + "' n = " + std::to_string(c.n));
        Queue q = make_queue(4, c.held);
        char buffer[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(GetArrayFromQueue(q.get(), buffer, c.n), c.taken);
        EXPECT_EQ(std::string(buffer, 4), c.written);
        EXPECT_EQ(look(q.get()), c.left);
    }
}

TEST(ByteQueue, GetStringEmptiesTheQueueAndKeepsNulBytes) {
    Queue q = make_queue(4);
    char buffer[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(GetStringFromQueue(q.get(), buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');

    const char held[] = {'a', '\0', 'b', 'c', 'd'};  // one more than fits: 'a' is dropped
    for (char c : held)
        AddToQueue(q.get(), c);
    EXPECT_EQ(GetStringFromQueue(q.get(), buffer), 0);
    // The four held bytes are copied as they are, including the leading NUL, and a terminator
    // follows at index 4. The caller therefore needs length + 1 bytes and cannot find the end of
    // the data by searching for the first NUL.
    EXPECT_EQ(std::string(buffer, 6), std::string("\0bcd\0#", 6));
    EXPECT_EQ(GetParOfQueue(q.get(), 3), 0);
    // Equal positions together with a cleared full flag are what an emptied queue of more than one
    // slot looks like.
    EXPECT_EQ(GetParOfQueue(q.get(), 0), GetParOfQueue(q.get(), 1));
}

TEST(ByteQueue, ParametersByCode) {
    Queue q = make_queue(4, "abcd");
    // Codes 0 and 1 give the read and write positions, and 2 gives the length. A code above 2
    // gives the full flag, so 7 answers like 3, and a negative code gives the length. After "abcd"
    // in 4 slots the positions are 1 and 0.
    const int expected[][2] = {{0, 1}, {1, 0}, {2, 4}, {3, 1}, {7, 1}, {-1, 4}, {-9, 4}};
    for (const auto &e : expected) {
        SCOPED_TRACE("code " + std::to_string(e[0]));
        EXPECT_EQ(GetParOfQueue(q.get(), e[0]), e[1]);
    }
    EXPECT_EQ(GetLengthOfQueue(q.get()), 4);
}

TEST(ByteQueue, CreationRefusesLengthsBelowOne) {
    EXPECT_EQ(CreateQueue(0), nullptr);
    EXPECT_EQ(CreateQueue(-5), nullptr);
    Queue q = make_queue(1);
    EXPECT_NE(q, nullptr);
}

TEST(ByteQueue, NullHandleCodes) {
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(DeleteQueue(nullptr), -1);
    EXPECT_EQ(AddToQueue(nullptr, 'a'), -1);
    EXPECT_EQ(AddToQueueNoErase(nullptr, 'a'), -1);
    EXPECT_EQ(AddArrayToQueueNoErase(nullptr, "ab", 2), -1);
    EXPECT_EQ(GetFromQueue(nullptr, buffer), -3);
    EXPECT_EQ(GetArrayFromQueue(nullptr, buffer, 2), -1);
    EXPECT_EQ(GetStringFromQueue(nullptr, buffer), -1);
    EXPECT_EQ(LookStringInQueue(nullptr, buffer), -3);
    EXPECT_EQ(LookArrayInQueue(nullptr, buffer, 2), -3);
    EXPECT_EQ(GetLengthOfQueue(nullptr), -3);
    EXPECT_EQ(GetParOfQueue(nullptr, 0), -3);
    // No call with a null handle may write to the buffer, not even the NUL that an empty queue
    // would get.
    EXPECT_EQ(std::string(buffer, 4), "####");
}

// The ring as its rules describe it, one byte at a time: the reading operations are built from
// single takes, and a look walks from the oldest byte to write_pos.
struct RingModel {
    int read_pos = 0, write_pos = 0, length;
    bool full = false;
    std::vector<char> data;

    explicit RingModel(int n) : length(n), data(static_cast<std::size_t>(n)) {}

    // The byte is stored before the positions are compared. If write_pos then meets read_pos the
    // ring has just filled up or lost its oldest byte, so read_pos moves one on and stays just
    // ahead of write_pos.
    void add(char c) {
        data[static_cast<std::size_t>(write_pos)] = c;
        if (++write_pos == length)
            write_pos = 0;
        if (write_pos == read_pos) {
            if (++read_pos == length)
                read_pos = 0;
            full = true;
        }
    }
    int add_no_erase(char c) {
        if (full)
            return 1;
        add(c);
        return 0;
    }
    int get(char &c) {
        if (read_pos == write_pos)
            return -1;
        if (!full) {
            c = data[static_cast<std::size_t>(read_pos)];
            if (++read_pos == length)
                read_pos = 0;
        } else {
            // In a full ring the oldest byte is in the slot behind read_pos. Clearing the flag
            // without moving read_pos is enough, since read_pos already points at the next oldest.
            c = data[static_cast<std::size_t>(read_pos == 0 ? length - 1 : read_pos - 1)];
            full = false;
        }
        return 0;
    }
    int look(std::string &out, int limit) const {
        if (read_pos == write_pos)
            return -1;
        int i = full ? (read_pos + length - 1) % length : read_pos;
        out.clear();
        // The end is tested after a byte is copied because a full ring starts at i == write_pos. A
        // loop with the test in front would copy nothing from it.
        do {
            if (limit >= 0 && static_cast<int>(out.size()) == limit)
                break;
            out += data[static_cast<std::size_t>(i)];
            i = (i + 1) % length;
        } while (i != write_pos);
        return 0;
    }
    int get_array(std::string &out, int n) {
        out.clear();
        int taken = 0;
        char c;
        while (taken < n && get(c) == 0) {
            out += c;
            ++taken;
        }
        if (taken < n)
            out += '\0';
        return taken;
    }
};

TEST(ByteQueue, RunOperationsMatchTheByteByByteRing) {
    // The fixed seed makes the sequence of operations repeat from run to run, so a reported step
    // can be reproduced.
    std::mt19937 random(20261224);
    for (int length : {1, 2, 3, 5, 8, 16}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Queue q = make_queue(length);
        RingModel model(length);
        std::vector<char> buffer(static_cast<std::size_t>(length) + 4);
        for (int step = 0; step < 4000; ++step) {
            const int op = static_cast<int>(random() % 7);
            // n runs from -1 to length + 1, which covers a negative count, zero, the exact length
            // and one byte too many.
            const int n = static_cast<int>(random() % static_cast<unsigned>(length + 3)) - 1;
            const char c = static_cast<char>('a' + random() % 26);
            SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
            std::string expected;
            std::fill(buffer.begin(), buffer.end(), '#');
            switch (op) {
                case 0:
                    ASSERT_EQ(AddToQueue(q.get(), c), 0);
                    model.add(c);
                    break;
                case 1:
                    ASSERT_EQ(AddToQueueNoErase(q.get(), c), model.add_no_erase(c));
                    break;
                case 2: {
                    const std::string run(static_cast<std::size_t>(std::max(n, 0)), c);
                    int stored = 0;
                    while (stored < n && model.add_no_erase(c) == 0)
                        ++stored;
                    ASSERT_EQ(AddArrayToQueueNoErase(q.get(), run.data(), n), stored);
                    break;
                }
                case 3: {
                    char got = '#', want = '#';
                    ASSERT_EQ(GetFromQueue(q.get(), &got), model.get(want));
                    ASSERT_EQ(got, want);
                    break;
                }
                case 4: {
                    // Capping at length leaves the request for more than the ring can hold to case
                    // 6.
                    const int m = std::min(n, length);
                    ASSERT_EQ(GetArrayFromQueue(q.get(), buffer.data(), m),
                              model.get_array(expected, m));
                    ASSERT_EQ(std::string(buffer.data(), expected.size()), expected);
                    break;
                }
                case 5: {
                    const int rc = model.look(expected, n);
                    ASSERT_EQ(LookArrayInQueue(q.get(), buffer.data(), n), rc);
                    if (rc == 0) {
                        ASSERT_EQ(std::string(buffer.data()), expected);
                    }
                    break;
                }
                case 6:
                    ASSERT_EQ(GetStringFromQueue(q.get(), buffer.data()), 0);
                    // One more than length can never be satisfied, so the model runs dry and adds
                    // the terminating NUL, as GetStringFromQueue does.
                    model.get_array(expected, length + 1);
                    ASSERT_EQ(std::string(buffer.data(), expected.size()), expected);
                    break;
            }
            // The header is compared after each step as well as the bytes, so a run operation has
            // to leave the same positions as single-byte steps, not merely equal contents.
            ASSERT_EQ(GetParOfQueue(q.get(), 0), model.read_pos);
            ASSERT_EQ(GetParOfQueue(q.get(), 1), model.write_pos);
            ASSERT_EQ(GetParOfQueue(q.get(), 3), model.full ? 1 : 0);
        }
    }
}

}  // namespace
