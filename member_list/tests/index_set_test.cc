// The pool's index set against a std::set: after every insertion and erasure its lowest
// member, emptiness and membership agree, across word and group boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "member_list/index_set.h"

namespace {

using dbferry::member_list::IndexSet;

void expect_same(const IndexSet &set, const std::set<std::uint32_t> &model, std::uint32_t probe) {
    ASSERT_EQ(set.empty(), model.empty());
    if (!model.empty()) {
        ASSERT_EQ(set.lowest(), *model.begin());
    }
    ASSERT_EQ(set.contains(probe), model.count(probe) == 1) << probe;
}

TEST(IndexSet, AgreesWithASetUnderRandomChanges) {
    // Numbers drawn from a narrow range keep words and groups filling and emptying; from the
    // whole range they spread over every group.
    const struct {
        const char *name;
        bool full;
        std::uint32_t range;
    } cases[] = {
        {"empty, one word", false, 64},
        {"empty, a few groups", false, 3 * 64 * 64},
        {"empty, every number", false, IndexSet::size},
        {"full, a few groups", true, 3 * 64 * 64},
        {"full, every number", true, IndexSet::size},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexSet set(c.full);
        std::set<std::uint32_t> model;
        if (c.full) {
            for (std::uint32_t i = 0; i < IndexSet::size; ++i) {
                model.insert(model.end(), i);
            }
        }
        std::mt19937 rng(2026);
        for (int step = 0; step < 200'000; ++step) {
            const std::uint32_t i = rng() % c.range;
            if (rng() % 2 == 0) {
                set.insert(i);
                model.insert(i);
            } else {
                set.erase(i);
                model.erase(i);
            }
            expect_same(set, model, rng() % c.range);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(IndexSet, EmptiesAndRefillsInOrder) {
    IndexSet set(true);
    for (std::uint32_t i = 0; i < IndexSet::size; ++i) {
        ASSERT_EQ(set.lowest(), i);
        set.erase(i);
    }
    EXPECT_TRUE(set.empty());
    for (std::uint32_t i = IndexSet::size; i-- > 0;) {
        set.insert(i);
        ASSERT_EQ(set.lowest(), i);
    }
    EXPECT_TRUE(set.contains(IndexSet::size - 1));
}

}  // namespace
