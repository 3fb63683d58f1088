// Node addresses: resolving the accepted forms (with the blanks removed from the caller's
// text), writing the canonical form, and the operations that go through an address.
#include <dbferry/arbor.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tree_test_support.h"

namespace {

using namespace dbferry::arbor::testing;

// Checks node addresses on small trees, chiefly the example R(X(Z),Y), through the C functions.
// Addresses are resolved from several start nodes, written back as text, and then used to read,
// replace, count and append. Because the functions remove blanks from the text they are given, the
// tests pass writable copies and often compare the text afterwards as well as the result. The
// failing cases check that output buffers, the tree's shape or the number of records in use stay
// as they were.
TEST(Addresses, ResolveFromTheRoot) {
    Example t;
    const struct {
        const char *address;
        uint32_t Example::*node;  // null member for "names nothing"
        const char *after;        // the caller's text afterwards
    } cases[] = {
        {"*", &Example::r, "*"},
        {"*0", &Example::x, "*0"},
        {"*1", &Example::y, "*1"},
        {"*0*0", &Example::z, "*0*0"},
        {"* 0 * 0", &Example::z, "*0*0"},
        {"*  1 ", &Example::y, "*1"},
        {"*0**0*", &Example::z, "*0**0*"},
        {"***", &Example::r, "***"},
        {"*x", &Example::x, "*x"},
        {"*3x", nullptr, "*3x"},
        {"*1x", &Example::y, "*1x"},
        {"*+1", &Example::y, "*+1"},
        {"*-0", &Example::x, "*-0"},
        {"*\t1", &Example::y, "*\t1"},
        {"*0*-1", &Example::r, "*0*-1"},
        {"*0*0*-1*-1*1", &Example::y, "*0*0*-1*-1*1"},
        {"*0*- 1", &Example::r, "*0*-1"},
        {"*-1", nullptr, "*-1"},
        {"*-1*0", nullptr, "*-1*0"},
        {"*-2", nullptr, "*-2"},
        {"*0*-2*0", nullptr, "*0*-2*0"},
        {"*2", nullptr, "*2"},
        {"*0*1", nullptr, "*0*1"},
        {"*99999999999", nullptr, "*99999999999"},
        {"*-99999999999", nullptr, "*-99999999999"},
        {"*2147483647", nullptr, "*2147483647"},
        {"", nullptr, ""},
        {"0*1", nullptr, "0*1"},
        {" *0", nullptr, " *0"},
        {"x*0", nullptr, "x*0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("address '") + c.address + "'");
        // A fresh writable copy for each case, since the call edits its argument and a string
        // literal must not be written to.
        std::string address = c.address;
        const uint32_t expected = c.node == nullptr ? 0 : t.*c.node;
        EXPECT_EQ(GetNodeAddress(t.r, address.data()), expected);
        // c_str() stops at the new terminator, while the string's own size is still the old one:
        // "* 0 * 0" keeps size 7 but now reads "*0*0".
        EXPECT_EQ(std::string(address.c_str()), c.after);
    }
    EXPECT_EQ(GetNodeAddress(t.r, nullptr), 0u);
}

// The start need not be a root: from X, "*0*-1*-1" goes to Z, back to X and up to R. "*-1*-1"
// fails because R has no parent, and a failed step ends the walk even if more steps follow.
TEST(Addresses, ResolveFromAnInnerNode) {
    Example t;
    const struct {
        const char *address;
        uint32_t Example::*node;
    } cases[] = {
        {"*", &Example::x},  {"*0", &Example::z}, {"*-1", &Example::r},      {"*-1*1", &Example::y},
        {"*-1*-1", nullptr}, {"*1", nullptr},     {"*0*-1*-1", &Example::r}, {"*-1*-1*0", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        std::string address = c.address;
        EXPECT_EQ(GetNodeAddress(t.x, address.data()), c.node == nullptr ? 0 : t.*c.node);
    }
}

// Blanks are removed before the walk begins, so the text changes even with no start node. "*"
// alone names the start itself, which here is 0.
TEST(Addresses, FromNoStartNothingResolvesButBlanksGo) {
    std::string address = "* 0";
    EXPECT_EQ(GetNodeAddress(0, address.data()), 0u);
    EXPECT_EQ(address.c_str(), std::string("*0"));
    std::string star = "*";
    EXPECT_EQ(GetNodeAddress(0, star.data()), 0u);
}

TEST(Addresses, WriteTheCanonicalForm) {
    // A root with three children; the third (position 2) of child 0 is the node sought.
    TreeOwner root(MakeRootElement("root"));
    uint32_t first = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t child = MakeRootElement("c");
        AddNewTreeToNodeEnd(root.get(), child);
        // Keeps the handle of child 0, the node that gets the three grandchildren below.
        first = k == 0 ? child : first;
    }
    uint32_t target = 0;
    for (int k = 0; k < 3; ++k) {
        // Overwritten on each pass, so it ends as the third grandchild, at position 2.
        target = MakeRootElement("g");
        AddNewTreeToNodeEnd(first, target);
    }
    char buffer[32];
    ASSERT_EQ(WhatIsMyWay(target, buffer), 1);
    EXPECT_STREQ(buffer, "*0*2");
    // Feeding the written text back must lead to the same node, which ties the writer to the
    // reader.
    EXPECT_EQ(GetNodeAddress(root.get(), buffer), target);
    ASSERT_EQ(WhatIsMyWay(root.get(), buffer), 1);
    EXPECT_STREQ(buffer, "*");
    // Twelve children: positions in plain decimal.
    uint32_t last = 0;
    // Three children exist already, so nine more make twelve and the last one stands at position
    // 11, the first check here with a two-digit step.
    for (int k = 0; k < 9; ++k) {
        last = MakeRootElement("c");
        AddNewTreeToNodeEnd(root.get(), last);
    }
    ASSERT_EQ(WhatIsMyWay(last, buffer), 1);
    EXPECT_STREQ(buffer, "*11");
    // Failures leave the buffer as it was.
    std::strcpy(buffer, "unchanged");
    EXPECT_EQ(WhatIsMyWay(0, buffer), 0);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(WhatIsMyWay(root.get(), nullptr), 0);
    TreeOwner stray(MakeRootElement("S"));
    const uint32_t parent = root.get();
    REPStrP1(stray.get(), &parent, 1, 4);  // names a parent that does not list it
    EXPECT_EQ(WhatIsMyWay(stray.get(), buffer), 0);
    EXPECT_STREQ(buffer, "unchanged");
    const uint32_t none = 0;
    // Puts the zero parent back, so stray is a root again before its owner lets it go.
    REPStrP1(stray.get(), &none, 1, 4);
}

TEST(Addresses, ReadAndReplaceThroughAnAddress) {
    Example t;
    char buffer[16];
    // The blanks test that reading through an address also rewrites the caller's text, as plain
    // resolving does.
    std::string address = "* 0 * 0";
    ASSERT_EQ(ReadOnAddress(t.r, address.data(), buffer), 1);
    EXPECT_STREQ(buffer, "Z");
    EXPECT_EQ(address.c_str(), std::string("*0*0"));
    // R has children 0 and 1 only, so this address names nothing. It is reused for the failing
    // calls below.
    std::string none = "*5";
    std::strcpy(buffer, "unchanged");
    EXPECT_EQ(ReadOnAddress(t.r, none.data(), buffer), 0);
    EXPECT_STREQ(buffer, "unchanged");

    std::string y = "*1";
    ASSERT_EQ(RepOnAddress(t.r, y.data(), "longer text"), 1);
    EXPECT_EQ(shape(t.r), "R(X(Z),longer text)");
    EXPECT_EQ(RepOnAddress(t.r, none.data(), "lost"), 0);
    // The address resolves, so the refusal comes from the null text, and the node keeps its data.
    EXPECT_EQ(RepOnAddress(t.r, y.data(), nullptr), 0);
    EXPECT_EQ(shape(t.r), "R(X(Z),longer text)");

    // Zero bytes inside the block show that the length decides what is stored, not a terminator.
    const unsigned char block[4] = {1, 0, 2, 0};
    ASSERT_EQ(RepOnAddress1(t.r, y.data(), block, 4), 1);
    unsigned char out[4] = {};
    ASSERT_EQ(ReadOnAddress1(t.r, y.data(), out, 4), 1);
    EXPECT_EQ(std::memcmp(out, block, 4), 0);
    EXPECT_EQ(ReadOnAddress1(t.r, none.data(), out, 4), 0);
    EXPECT_EQ(RepOnAddress1(t.r, none.data(), block, 4), 0);
    // The parent and children of the node stay as they were.
    EXPECT_EQ(GetPrevAddress(t.y), t.r);
    EXPECT_EQ(GetOneOfNextAddresses(t.r, 1), t.y);
}

// -1 means the address named no node, which differs from 0 for a node without children. "*-1"
// fails because it steps above the root, and the empty text because it lacks the leading
// separator.
TEST(Addresses, CountChildrenThroughAnAddress) {
    Example t;
    const struct {
        const char *address;
        int expected;
    } cases[] = {{"*", 2}, {"*0", 1}, {"*1", 0}, {"*0*0", 0}, {"*5", -1}, {"", -1}, {"*-1", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        std::string address = c.address;
        EXPECT_EQ(LenOnAddress(t.r, address.data()), c.expected);
    }
}

TEST(Addresses, AppendThroughAnAddress) {
    Example t;
    // Reused after the first call has stripped it to "*1", so the later appends start from the
    // shortened text.
    std::string y = "* 1";
    ASSERT_EQ(AddToEndOnAddress(t.r, y.data(), "Y1"), 1);
    EXPECT_EQ(y.c_str(), std::string("*1"));
    ASSERT_EQ(AddToEndOnAddress(t.r, y.data(), "Y2"), 1);
    // The zero in the middle cuts the text seen by shape to "b", so the full three bytes are
    // compared separately below.
    const unsigned char block[3] = {'b', 0, 'c'};
    ASSERT_EQ(AddToEndOnAddress1(t.r, y.data(), block, 3), 1);
    EXPECT_EQ(shape(t.r), "R(X(Z),Y(Y1,Y2,b))");
    unsigned char out[3] = {};
    ASSERT_EQ(ReadInNode1(GetOneOfNextAddresses(t.y, 2), out, 3), 1);
    EXPECT_EQ(std::memcmp(out, block, 3), 0);

    // Taken after the successful appends, so the refused calls that follow must leave the count
    // exactly here.
    const std::uint32_t before = records_in_use();
    std::string none = "* 7";
    EXPECT_EQ(AddToEndOnAddress(t.r, none.data(), "lost"), 0);
    EXPECT_EQ(none.c_str(), std::string("*7"));
    EXPECT_EQ(AddToEndOnAddress1(t.r, none.data(), block, 3), 0);
    // The root does resolve here and the null data causes the refusal, yet the blank is still
    // removed.
    std::string root = "* ";
    EXPECT_EQ(AddToEndOnAddress(t.r, root.data(), nullptr), 0);
    EXPECT_EQ(root.c_str(), std::string("*"));
    // A null block with a length above 0 is refused too.
    EXPECT_EQ(AddToEndOnAddress1(t.r, root.data(), nullptr, 3), 0);
    EXPECT_EQ(records_in_use(), before);
    EXPECT_EQ(shape(t.r), "R(X(Z),Y(Y1,Y2,b))");
}

}  // namespace
