// The pool's generation count: every operation that can change a list advances it, failing
// calls included, and reading leaves it as it is, so a reader may trust what it remembers of
// the lists while the count reads the same.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "list_test_support.h"
#include "member_list/pool.h"

namespace {

using dbferry::member_list::pool;
using dbferry::member_list::testing::ListOwner;
using dbferry::member_list::testing::make_list;

// A call on a three-member list and a one-member spare list, both made before the count is
// read; it may release the spare (setting it to 0) and returns any list it made.
struct GenerationCase {
    const char *name;
    std::function<uint32_t(uint32_t &list, uint32_t &spare)> call;
    bool changes;
};

TEST(PoolGeneration, AdvancesOnEveryChangeAndOnlyThen) {
    const GenerationCase cases[] = {
        {"CRbegStrP", [](uint32_t &, uint32_t &) { return CRbegStrP("new"); }, true},
        {"ADDendStrP",
         [](uint32_t &list, uint32_t &) {
             ADDendStrP(list, "d");
             return 0u;
         },
         true},
        {"ADDStrP1",
         [](uint32_t &list, uint32_t &) {
             ADDStrP1(&list, "x", 1, 1);
             return 0u;
         },
         true},
        {"REPStrP",
         [](uint32_t &list, uint32_t &) {
             REPStrP(list, "z", 0);
             return 0u;
         },
         true},
        {"REPStrP at a missing position",
         [](uint32_t &list, uint32_t &) {
             REPStrP(list, "z", 99);
             return 0u;
         },
         true},
        {"ChangeP1",
         [](uint32_t &list, uint32_t &) {
             ChangeP1(list, 0, 1);
             return 0u;
         },
         true},
        {"DELStrP",
         [](uint32_t &list, uint32_t &) {
             DELStrP(&list, 1);
             return 0u;
         },
         true},
        {"SetNextP joining the spare",
         [](uint32_t &list, uint32_t &spare) {
             SetNextP(SEEKMemberP(list, 2), spare);
             spare = 0;
             return 0u;
         },
         true},
        {"DELallStrP",
         [](uint32_t &, uint32_t &spare) {
             DELallStrP(spare);
             spare = 0;
             return 0u;
         },
         true},
        {"LenStrP",
         [](uint32_t &list, uint32_t &) {
             LenStrP(list);
             return 0u;
         },
         false},
        {"READonPosStrP",
         [](uint32_t &list, uint32_t &) {
             char buffer[8];
             READonPosStrP(list, 0, buffer);
             return 0u;
         },
         false},
        {"SizeOnPosStrP",
         [](uint32_t &list, uint32_t &) {
             SizeOnPosStrP(list, 2);
             return 0u;
         },
         false},
        {"SEEKMemberP and GetNextP",
         [](uint32_t &list, uint32_t &) {
             GetNextP(SEEKMemberP(list, 1));
             return 0u;
         },
         false},
    };
    for (const GenerationCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t list = make_list({"a", "b", "c"});
        uint32_t spare = CRbegStrP("spare");
        const std::uint64_t before = pool().generation();
        const uint32_t made = c.call(list, spare);
        EXPECT_EQ(pool().generation() != before, c.changes);
        ListOwner owner(list), spare_owner(spare), made_owner(made);
    }
}

}  // namespace
