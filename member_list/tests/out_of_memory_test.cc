// Running out of memory at every allocation in turn: each call that makes or changes members
// either succeeds or fails with the list as it was and no record left behind. The program
// replaces the global allocation functions, so it is a test program of its own.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "list_test_support.h"
#include "member_list/pool.h"

namespace {

using dbferry::member_list::testing::ListOwner;
using dbferry::member_list::testing::make_list;
using dbferry::member_list::testing::members;
using dbferry::testing::allocations_left;
using Texts = std::vector<std::string>;

std::uint32_t records_in_use() {
    auto guard = dbferry::member_list::pool().lock();
    return dbferry::member_list::pool().records_in_use();
}

const std::string long_text = "a member text longer than any inline storage";

TEST(ListOutOfMemory, EveryChangeSucceedsOrChangesNothing) {
    ListOwner list(make_list({"first member, long enough to allocate", "second"}));
    const struct {
        const char *name;
        std::function<int()> call;  // non-zero on success, leaving nothing new behind
    } cases[] = {
        {"CRbegStrP", [] { return DELallStrP(CRbegStrP(long_text.c_str())); }},
        {"CRbegStrP1",
         [] { return DELallStrP(CRbegStrP1(long_text.data(), int(long_text.size()))); }},
        {"ADDendStrP", [&] { return ADDendStrP(list.get(), long_text.c_str()); }},
        {"ADDendStrP1",
         [&] { return ADDendStrP1(list.get(), long_text.data(), int(long_text.size())); }},
        {"ADDStrP1 in the middle",
         [&] { return ADDStrP1(&list.get(), long_text.data(), 1, int(long_text.size())); }},
        {"ADDStrP1 at the front",
         [&] { return ADDStrP1(&list.get(), long_text.data(), 0, int(long_text.size())); }},
        {"REPStrP", [&] { return REPStrP(list.get(), long_text.c_str(), 1); }},
        {"REPStrP1",
         [&] { return REPStrP1(list.get(), long_text.data(), 0, int(long_text.size())); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (long room = 0;; ++room) {
            const std::uint32_t records = records_in_use();
            const Texts members_before = members(list.get());
            allocations_left = room;
            const int result = c.call();
            allocations_left = -1;
            if (result != 0) {
                break;
            }
            ASSERT_EQ(records_in_use(), records) << room;
            ASSERT_EQ(members(list.get()), members_before) << room;
        }
    }
    // Every call succeeded once: the list holds the additions and replacements.
    EXPECT_EQ(LenStrP(list.get()), 2 + 4);
    EXPECT_EQ(members(list.get()),
              (Texts{long_text, long_text, long_text, "second", long_text, long_text}));
}

}  // namespace
