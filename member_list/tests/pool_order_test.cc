// Which record the pool hands out: always the free one with the lowest handle, so records made
// one after another after any releases lie in build order. Checked against a model of the free
// handles over spells of work of different sizes that each end with the pool empty, across
// chunk boundaries.
#include <dbferry/member_list.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "list_test_support.h"
#include "member_list/pool.h"

namespace {

using dbferry::member_list::pool;

std::uint32_t records_in_use() {
    auto guard = pool().lock();
    return pool().records_in_use();
}

// The handles that are free below the highest one the pool has handed out; the next record
// is the lowest of them, or the one above the highest when there is none.
class FreeHandles {
  public:
    // Starts from the records in use now (those of other tests, if any).
    FreeHandles() {
        for (std::uint32_t found = 0, in_use = records_in_use(); found < in_use; ++frontier_) {
            if (LenStrP(frontier_) > 0) {
                ++found;
            } else {
                free_.insert(frontier_);
            }
        }
    }

    [[nodiscard]] std::uint32_t next() const { return free_.empty() ? frontier_ : *free_.begin(); }
    void taken(std::uint32_t h) {
        if (h == frontier_) {
            ++frontier_;
        } else {
            free_.erase(h);
        }
    }
    void released(std::uint32_t h) { free_.insert(h); }

  private:
    std::set<std::uint32_t> free_;
    std::uint32_t frontier_ = 1;
};

std::vector<std::uint32_t> records_of(std::uint32_t list) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t r = list; r != 0; r = GetNextP(r)) {
        out.push_back(r);
    }
    return out;
}

TEST(PoolOrder, AListBuiltAfterScatteredReleasesTakesTheFreedRecordsInOrder) {
    const std::uint32_t before = records_in_use();
    // More single records than one chunk holds, half of them released in random order.
    std::vector<std::uint32_t> singles(150'000);
    for (std::uint32_t &s : singles) {
        s = CRbegStrP("single");
    }
    std::mt19937 rng(7);
    std::shuffle(singles.begin(), singles.end(), rng);
    const std::size_t released = singles.size() / 2;
    std::vector<std::uint32_t> freed(singles.begin(), singles.begin() + released);
    for (const std::uint32_t s : freed) {
        ASSERT_EQ(DELallStrP(s), 1);
    }
    std::sort(freed.begin(), freed.end());

    std::uint32_t list = CRbegStrP("m");
    for (std::size_t i = 1; i < released; ++i) {
        ASSERT_EQ(ADDendStrP(list, "m"), 1);
    }
    EXPECT_EQ(records_of(list), freed);

    DELallStrP(list);
    for (std::size_t i = released; i < singles.size(); ++i) {
        DELallStrP(singles[i]);
    }
    EXPECT_EQ(records_in_use(), before);
}

TEST(PoolOrder, EveryNewRecordIsTheLowestFreeOne) {
    const std::uint32_t before = records_in_use();
    FreeHandles model;
    std::mt19937 rng(1997);
    // Each spell grows its lists to about this many records and then releases them all, so
    // the pool empties between spells; the sizes reach over several chunks, then fewer.
    for (const std::uint32_t spell : {150'000u, 20'000u, 100'000u, 5u, 70'000u}) {
        SCOPED_TRACE(spell);
        std::vector<std::uint32_t> lists;
        std::uint32_t records = 0;
        std::vector<std::uint32_t> released_in_spell;
        const auto release = [&](std::size_t k) {
            for (const std::uint32_t r : records_of(lists[k])) {
                model.released(r);
                released_in_spell.push_back(r);
                --records;
            }
            ASSERT_EQ(DELallStrP(lists[k]), 1);
            lists[k] = lists.back();
            lists.pop_back();
        };
        while (records < spell) {
            const unsigned op = rng() % 20;
            if (op < 10 || lists.empty()) {
                const std::uint32_t h = CRbegStrP("new list");
                ASSERT_EQ(h, model.next());
                model.taken(h);
                lists.push_back(h);
                ++records;
            } else if (op < 16) {
                const std::uint32_t list = lists[rng() % lists.size()];
                ASSERT_EQ(ADDendStrP(list, "appended"), 1);
                const std::uint32_t h = SEEKMemberP(list, LenStrP(list) - 1);
                ASSERT_EQ(h, model.next());
                model.taken(h);
                ++records;
            } else if (op < 19) {
                release(rng() % lists.size());
            } else {
                std::uint32_t &list = lists[rng() % lists.size()];
                const std::uint32_t head = list;
                ASSERT_EQ(DELStrP(&list, 0), 1);
                model.released(head);
                released_in_spell.push_back(head);
                --records;
                if (list == 0) {
                    list = lists.back();
                    lists.pop_back();
                }
            }
        }
        while (!lists.empty()) {
            release(rng() % lists.size());
        }
        ASSERT_EQ(records_in_use(), before);
        for (std::size_t i = 0; i < released_in_spell.size(); i += 97) {
            ASSERT_EQ(LenStrP(released_in_spell[i]), 0) << released_in_spell[i];
        }
    }
}

}  // namespace
