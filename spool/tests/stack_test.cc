// Byte stacks: push order, refusals when full, partial and all-or-nothing runs, the order of the
// tests behind each code, and the null-handle codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dbferry/spool.h"

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed CreateStack never reaches
// DeleteStack through this type.
struct StackDeleter {
    void operator()(char *stack) const { DeleteStack(stack); }
};
using Stack = std::unique_ptr<char, StackDeleter>;

// Results of the pushes are dropped, so a `pushed` string longer than `capacity` would be cut
// short without failing the test. Keep the seed within the capacity.
Stack make_stack(int capacity, const std::string &pushed = "") {
    Stack stack(CreateStack(capacity));
    for (char c : pushed)
        AddToStack(stack.get(), c);
    return stack;
}

// Overwrites just the first four bytes of the block, the count, and leaves capacity and data
// alone. This lets a test set counts such as 4 in a stack of 3.
void set_count(char *stack, std::int32_t count) {
    std::memcpy(stack, &count, sizeof count);
}

TEST(ByteStack, BlockIsAnEightByteHeaderThenTheData) {
    Stack s = make_stack(3, "ab");
    std::int32_t header[2];
    std::memcpy(header, s.get(), sizeof header);
    EXPECT_EQ(header[0], 2);  // count
    EXPECT_EQ(header[1], 3);  // capacity
    EXPECT_EQ(std::string(s.get() + 8, 2), "ab");
}

TEST(ByteStack, PopsInReverseOrderOfPushes) {
    Stack s = make_stack(3);
    EXPECT_EQ(AddToStack(s.get(), 'a'), 0);
    EXPECT_EQ(AddToStack(s.get(), 'b'), 0);
    EXPECT_EQ(AddToStack(s.get(), 'c'), 0);
    // The stack of 3 is full, so the fourth push reports 1. The later "cba" shows that 'd' was not
    // stored.
    EXPECT_EQ(AddToStack(s.get(), 'd'), 1);
    std::string popped;
    char c = 0;
    // The loop ends on any nonzero code, so the check after it is what pins the code for an empty
    // stack to 1.
    while (GetFromStack(s.get(), &c) == 0)
        popped += c;
    EXPECT_EQ(popped, "cba");
    EXPECT_EQ(GetFromStack(s.get(), &c), 1);
    EXPECT_EQ(GetParOfStack(s.get(), 0), 0);
}

TEST(ByteStack, ArrayRunsComeBackInPushOrder) {
    Stack s = make_stack(3);
    // The result is the number of bytes stored, here 3 of the 4 offered.
    EXPECT_EQ(AddArrayToStack(s.get(), "abcd", 4), 3);
    char buffer[6];
    // The filler makes stray writes visible: 5 bytes are requested, 3 arrive, and buffer[3] must
    // still be '#'.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetArrayFromStack(s.get(), buffer, 5), 3);
    EXPECT_EQ(std::string(buffer, 4), "abc#");  // no NUL
    char c = 0;
    EXPECT_EQ(GetFromStack(s.get(), &c), 1);
}

TEST(ByteStack, ArrayOperationsTable) {
    struct Case {
        const char *name;
        int capacity;
        std::string held;
        bool whole;  // AddArrayToStackNoPart instead of AddArrayToStack
        std::string run;
        int n;
        int result;
        std::string after;
    };
    const Case cases[] = {
        {"partial push stops when full", 5, "xy", false, "abcde", 5, 3, "xyabc"},
        {"push into a full stack", 2, "xy", false, "ab", 2, 0, "xy"},
        {"negative n pushes nothing", 3, "", false, "ab", -1, 0, ""},
        {"no-part refuses a run that does not fit", 3, "", true, "abcd", 4, -2, ""},
        {"no-part refuses with some room", 4, "xy", true, "abc", 3, -2, "xy"},
        {"no-part pushes a run that fits exactly", 4, "xy", true, "ab", 2, 2, "xyab"},
        {"no-part with n = 0", 2, "xy", true, "", 0, 0, "xy"},
        {"no-part with a negative n", 2, "", true, "ab", -3, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack s = make_stack(c.capacity, c.held);
        const int result = c.whole ? AddArrayToStackNoPart(s.get(), c.run.data(), c.n)
                                   : AddArrayToStack(s.get(), c.run.data(), c.n);
        EXPECT_EQ(result, c.result);
        std::string after(c.after.size(), '#');
        // Asking for 99, more than any capacity in the table, drains the stack. The buffer is only
        // as long as `after`, so each row must list every byte left on the stack.
        EXPECT_EQ(GetArrayFromStack(s.get(), after.data(), 99), static_cast<int>(c.after.size()));
        EXPECT_EQ(after, c.after);
    }
}

TEST(ByteStack, GetArrayTakesTheTopRunOnly) {
    Stack s = make_stack(5, "abcde");
    char buffer[2];
    EXPECT_EQ(GetArrayFromStack(s.get(), buffer, 2), 2);
    // The top two bytes come out together in push order, "de", whereas single pops would give 'e'
    // first.
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(GetArrayFromStack(s.get(), buffer, -1), 0);
    EXPECT_EQ(GetParOfStack(s.get(), 0), 3);
}

TEST(ByteStack, CapacityZeroRefusesEverything) {
    Stack s = make_stack(0);
    ASSERT_NE(s, nullptr);
    char c = '#';
    EXPECT_EQ(AddToStack(s.get(), 'a'), 1);
    // An empty stack with room gives 1 here, but capacity 0 gives -2, so the capacity is judged
    // before emptiness.
    EXPECT_EQ(GetFromStack(s.get(), &c), -2);
    EXPECT_EQ(AddArrayToStack(s.get(), "a", 1), 0);
    EXPECT_EQ(AddArrayToStackNoPart(s.get(), "a", 1), -2);
    EXPECT_EQ(GetArrayFromStack(s.get(), &c, 1), 0);
    EXPECT_EQ(c, '#');
}

TEST(ByteStack, InconsistentCountIsRefusedInTheOrderOfTests) {
    struct Case {
        const char *name;
        std::int32_t count;
        int add, get;
    };
    // With capacity 3, a count of 3 is merely full: a push gives 1 and a pop works. Counts of 4
    // and -1 give 2 and -1 instead.
    const Case cases[] = {
        {"count equal to capacity", 3, 1, 0},
        {"count above capacity", 4, 2, -1},
        {"negative count", -1, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack s = make_stack(3, "abc");
        set_count(s.get(), c.count);
        char byte = '#';
        EXPECT_EQ(AddToStack(s.get(), 'x'), c.add);
        EXPECT_EQ(GetFromStack(s.get(), &byte), c.get);
        // Skipped for the full stack, whose pop succeeded and changed both the byte and the count.
        // For a bad count the array calls return 0, the same as moving nothing, and the unchanged
        // count shows that no refused call altered the header.
        if (c.get != 0) {
            EXPECT_EQ(byte, '#');
            EXPECT_EQ(AddArrayToStack(s.get(), "xy", 2), 0);
            EXPECT_EQ(GetArrayFromStack(s.get(), &byte, 1), 0);
            EXPECT_EQ(GetParOfStack(s.get(), 0), c.count);
        }
    }
}

TEST(ByteStack, CreationAndParameters) {
    EXPECT_EQ(CreateStack(-1), nullptr);
    Stack s = make_stack(4, "ab");
    EXPECT_EQ(GetParOfStack(s.get(), 0), 2);
    EXPECT_EQ(GetParOfStack(s.get(), 1), 4);
    // Index -7 gives the capacity, just as index 1 does, rather than an error.
    EXPECT_EQ(GetParOfStack(s.get(), -7), 4);
}

// The null code differs by call: -3 from GetFromStack and GetParOfStack, -1 from the others. The
// buffer must stay untouched.
TEST(ByteStack, NullHandleCodes) {
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(DeleteStack(nullptr), -1);
    EXPECT_EQ(AddToStack(nullptr, 'a'), -1);
    EXPECT_EQ(GetFromStack(nullptr, buffer), -3);
    EXPECT_EQ(AddArrayToStack(nullptr, "ab", 2), -1);
    EXPECT_EQ(AddArrayToStackNoPart(nullptr, "ab", 2), -1);
    EXPECT_EQ(GetArrayFromStack(nullptr, buffer, 2), -1);
    EXPECT_EQ(GetParOfStack(nullptr, 0), -3);
    EXPECT_EQ(std::string(buffer, 2), "##");
}

}  // namespace
