// Making, reading, changing and removing members, the refusals of bad handles and positions,
// and a randomised run of every operation against a plain vector model.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "list_test_support.h"

namespace {

using dbferry::member_list::testing::ListOwner;
using dbferry::member_list::testing::make_list;
using dbferry::member_list::testing::members;
using Texts = std::vector<std::string>;

// Drives the list operations through the C interface and compares what it reads back with the
// expected members. The first tests each take one group of operations, some with tables of
// positions that include one past the end and a negative one; the last runs random steps against
// vectors. Lengths and appends are checked after changes because they rest on the tail and count
// that the pool keeps in the head record.
TEST(ListOperations, AppendReadAndCount) {
    ListOwner list(make_list({"alpha", "", "gamma"}));
    EXPECT_EQ(LenStrP(list.get()), 3);
    EXPECT_EQ(members(list.get()), (Texts{"alpha", "", "gamma"}));
    // Filled with x so that the string can end after gamma just because the read wrote a NUL.
    char buffer[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(READonPosStrP(list.get(), 2, buffer), 1);
    EXPECT_STREQ(buffer, "gamma");
    EXPECT_EQ(SizeOnPosStrP(list.get(), 0), 5);
    EXPECT_EQ(SizeOnPosStrP(list.get(), 3), -1);
}

TEST(ListOperations, HandleOfAnyRecordNamesTheRestOfTheList) {
    ListOwner list(make_list({"a", "b", "c", "d"}));
    const uint32_t third = SEEKMemberP(list.get(), 2);
    ASSERT_NE(third, 0u);
    EXPECT_EQ(LenStrP(third), 2);
    EXPECT_EQ(members(third), (Texts{"c", "d"}));
    ASSERT_EQ(ADDendStrP(third, "e"), 1);  // appends to the end of the whole chain
    EXPECT_EQ(members(list.get()), (Texts{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(LenStrP(list.get()), 5);
    // Both name e by different paths: from the head, position 4 of 5 is the tail and needs no
    // walk, while from c the pool follows two links.
    EXPECT_EQ(SEEKMemberP(list.get(), 4), SEEKMemberP(third, 2));
}

TEST(ListOperations, BlockMembersKeepEveryByte) {
    const char block[5] = {'a', '\0', 'b', '\x7f', '\xff'};
    ListOwner list(CRbegStrP1(block, 5));
    ASSERT_NE(list.get(), 0u);
    ASSERT_EQ(ADDendStrP1(list.get(), block + 2, 2), 1);
    char out[8];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(READonPosStrP1(list.get(), 0, out, 5), 1);
    EXPECT_EQ(std::memcmp(out, block, 5), 0);
    EXPECT_EQ(out[5], '#');
    // A read larger than the member gives zeros past its end.
    ASSERT_EQ(READonPosStrP1(list.get(), 1, out, 4), 1);
    EXPECT_EQ(std::memcmp(out, "b\x7f\0\0", 4), 0);
    // Read as text, a block stops at its first NUL.
    char text[8];
    ASSERT_EQ(READonPosStrP(list.get(), 0, text), 1);
    EXPECT_STREQ(text, "a");
    // A block of zero bytes is a member too.
    ASSERT_EQ(ADDendStrP1(list.get(), nullptr, 0), 1);
    EXPECT_EQ(SizeOnPosStrP(list.get(), 2), 0);
}

TEST(ListOperations, InsertAtEveryPosition) {
    struct Case {
        const char *name;
        int position;
        Texts after;
        int result;
    };
    const Case cases[] = {
        {"front", 0, {"X", "a", "b", "c"}, 1}, {"middle", 1, {"a", "X", "b", "c"}, 1},
        {"end", 3, {"a", "b", "c", "X"}, 1},   {"past the end", 4, {"a", "b", "c"}, 0},
        {"negative", -1, {"a", "b", "c"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListOwner list(make_list({"a", "b", "c"}));
        const uint32_t first = list.get();
        // The size 2 takes in the X and its NUL.
        EXPECT_EQ(ADDStrP1(&list.get(), "X", c.position, 2), c.result);
        EXPECT_EQ(members(list.get()), c.after);
        EXPECT_EQ(LenStrP(list.get()), static_cast<int>(c.after.size()));
        // The handle variable changes just when a record went in at the front; a refusal leaves it
        // alone.
        EXPECT_EQ(list.get() != first, c.result == 1 && c.position == 0);
    }
}

TEST(ListOperations, InsertIntoAnEmptyListStartsIt) {
    ListOwner list;
    // An empty list has no position 1; a refused insertion must leave the variable at 0.
    EXPECT_EQ(ADDStrP1(&list.get(), "X", 1, 2), 0);
    EXPECT_EQ(list.get(), 0u);
    ASSERT_EQ(ADDStrP1(&list.get(), "X", 0, 2), 1);
    EXPECT_EQ(members(list.get()), (Texts{"X"}));
}

TEST(ListOperations, DeleteUpdatesTheHandleVariable) {
    struct Case {
        const char *name;
        int position;
        Texts after;
        int result;
    };
    const Case cases[] = {
        {"first", 0, {"b", "c"}, 1},          {"middle", 1, {"a", "c"}, 1},
        {"last", 2, {"a", "b"}, 1},           {"past the end", 3, {"a", "b", "c"}, 0},
        {"negative", -1, {"a", "b", "c"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListOwner list(make_list({"a", "b", "c"}));
        // Deleting position 0 frees the record that the variable names, so the variable must move
        // on to b for the reads below to work.
        EXPECT_EQ(DELStrP(&list.get(), c.position), c.result);
        EXPECT_EQ(members(list.get()), c.after);
        EXPECT_EQ(LenStrP(list.get()), static_cast<int>(c.after.size()));
        // The tail stays right: appending lands after the last survivor.
        ASSERT_EQ(ADDendStrP(list.get(), "z"), 1);
        EXPECT_EQ(members(list.get()).back(), "z");
    }
    // A plain variable does here, since the deletion frees the one record and leaves nothing to
    // release.
    uint32_t single = CRbegStrP("only");
    ASSERT_EQ(DELStrP(&single, 0), 1);
    EXPECT_EQ(single, 0u);
}

TEST(ListOperations, ReplaceAndExchange) {
    ListOwner list(make_list({"a", "b", "c"}));
    EXPECT_EQ(REPStrP(list.get(), "B", 1), 1);
    // Size 1 takes just the C from the two characters.
    EXPECT_EQ(REPStrP1(list.get(), "C!", 2, 1), 1);
    EXPECT_EQ(members(list.get()), (Texts{"a", "B", "C"}));
    EXPECT_EQ(ChangeP1(list.get(), 0, 2), 1);
    EXPECT_EQ(members(list.get()), (Texts{"C", "B", "a"}));
    EXPECT_EQ(ChangeP1(list.get(), 1, 1), 1);
    EXPECT_EQ(ChangeP1(list.get(), 0, 3), 0);
    EXPECT_EQ(REPStrP(list.get(), "x", 3), 0);
    EXPECT_EQ(members(list.get()), (Texts{"C", "B", "a"}));
}

TEST(ListOperations, BadHandlesAndPositionsAreRefused) {
    ListOwner list(make_list({"a", "b"}));
    // No record may be made between this release and the end of the loop: it would take the lowest
    // free index, and the released handle could become live again.
    const uint32_t released = CRbegStrP("gone");
    ASSERT_EQ(DELallStrP(released), 1);
    char buffer[8];
    // Three ways to be bad: no record, a record that exists but is free, and an index far past the
    // allocated chunks.
    for (const uint32_t bad : {0u, released, 0xFFFFFFF0u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(LenStrP(bad), 0);
        EXPECT_EQ(ADDendStrP(bad, "x"), 0);
        EXPECT_EQ(ADDendStrP1(bad, "x", 1), 0);
        EXPECT_EQ(READonPosStrP(bad, 0, buffer), 0);
        EXPECT_EQ(READonPosStrP1(bad, 0, buffer, 1), 0);
        EXPECT_EQ(REPStrP(bad, "x", 0), 0);
        EXPECT_EQ(SEEKMemberP(bad, 0), 0u);
        EXPECT_EQ(ChangeP1(bad, 0, 0), 0);
        EXPECT_EQ(DELallStrP(bad), 0);
        EXPECT_EQ(GetNextP(bad), 0u);
        EXPECT_EQ(SetNextP(bad, 0), 0);
        // A copy, so that the check after the refused deletion can see whether the handle was
        // written to.
        uint32_t variable = bad;
        EXPECT_EQ(DELStrP(&variable, 0), 0);
        EXPECT_EQ(variable, bad);
    }
    EXPECT_EQ(READonPosStrP(list.get(), 2, buffer), 0);
    EXPECT_EQ(READonPosStrP(list.get(), -1, buffer), 0);
    EXPECT_EQ(READonPosStrP1(list.get(), 0, buffer, -1), 0);
    EXPECT_EQ(SEEKMemberP(list.get(), 2), 0u);
    EXPECT_EQ(CRbegStrP(nullptr), 0u);
    EXPECT_EQ(CRbegStrP1("x", -1), 0u);
    EXPECT_EQ(ADDendStrP(list.get(), nullptr), 0);
    EXPECT_EQ(ADDStrP1(nullptr, "x", 0, 1), 0);
    EXPECT_EQ(DELStrP(nullptr, 0), 0);
    EXPECT_EQ(members(list.get()), (Texts{"a", "b"}));
}

// Random operations on a few lists, mirrored on vectors of strings. Every step checks the
// count, the members and reads from the middle of the chain, which catch a head's tail or
// count that went stale.
TEST(ListOperations, RandomOperationsMatchAVectorModel) {
    // A fixed seed makes a failing step come back on the next run.
    std::mt19937 random(20261224);
    constexpr int lists = 4;
    std::vector<Texts> model(lists);
    uint32_t handles[lists] = {};
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const int l = pick(lists);
        Texts &m = model[static_cast<std::size_t>(l)];
        uint32_t &h = handles[l];
        const int size = static_cast<int>(m.size());
        // Each step has its own text, so a member in the wrong place cannot pass for the right
        // one.
        const std::string text = 'm' + std::to_string(step);
        switch (pick(6)) {
            case 0:
                if (h == 0) {
                    h = CRbegStrP(text.c_str());
                } else {
                    ASSERT_EQ(ADDendStrP(h, text.c_str()), 1);
                }
                m.push_back(text);
                break;
            case 1: {
                // Gives 0 to size + 1: size inserts at the end and size + 1 must be refused. With
                // an empty list, position 0 starts it through a handle of 0.
                const int pos = pick(size + 2);
                const int ok = ADDStrP1(&h, text.c_str(), pos, static_cast<int>(text.size()) + 1);
                ASSERT_EQ(ok, pos <= size ? 1 : 0);
                if (ok) {
                    m.insert(m.begin() + pos, text);
                }
                break;
            }
            case 2: {
                // Gives 0 to size, the last of which is past the end; an empty list thus always
                // tests the refusal.
                const int pos = pick(size + 1);
                ASSERT_EQ(DELStrP(&h, pos), pos < size ? 1 : 0);
                if (pos < size) {
                    m.erase(m.begin() + pos);
                }
                break;
            }
            case 3:
                if (size > 0) {
                    const int a = pick(size), b = pick(size);
                    ASSERT_EQ(ChangeP1(h, a, b), 1);
                    std::swap(m[static_cast<std::size_t>(a)], m[static_cast<std::size_t>(b)]);
                }
                break;
            case 4:
                if (size > 0) {
                    const int pos = pick(size);
                    ASSERT_EQ(REPStrP(h, text.c_str(), pos), 1);
                    m[static_cast<std::size_t>(pos)] = text;
                }
                break;
            default:
                // For a list with members this releases it in about 1 of 48 steps, so that lists
                // have time to grow in between.
                if (size > 0 && pick(8) == 0) {
                    ASSERT_EQ(DELallStrP(h), 1);
                    // DELallStrP takes the handle by value, so the variable has to be cleared
                    // here.
                    h = 0;
                    m.clear();
                }
                break;
        }
        ASSERT_EQ(LenStrP(h), static_cast<int>(m.size()));
        ASSERT_EQ(h == 0, m.empty());
        if (!m.empty()) {
            // With 5 members and mid 2, the record must count 3 from itself on, and position 4
            // from the head must be the same record as position 2 from there.
            const int mid = pick(static_cast<int>(m.size()));
            const uint32_t record = SEEKMemberP(h, mid);
            ASSERT_EQ(LenStrP(record), static_cast<int>(m.size()) - mid);
            ASSERT_EQ(SEEKMemberP(h, static_cast<int>(m.size()) - 1),
                      SEEKMemberP(record, static_cast<int>(m.size()) - 1 - mid));
        }
        // The whole list is compared at steps 0, 97, 194 and so on; the cheaper checks above run
        // each time.
        if (step % 97 == 0) {
            ASSERT_EQ(members(h), m);
        }
    }
    // Lists that ended empty have handle 0, which is refused and changes nothing.
    for (uint32_t h : handles) {
        DELallStrP(h);
    }
}

}  // namespace
