// The processor-time busy wait and the system tick rate.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

TEST(Timing, WaitUsesAtLeastTheGivenProcessorTime) {
    for (const int ticks :
         {1, static_cast<int>(CLOCKS_PER_SEC / 100), static_cast<int>(CLOCKS_PER_SEC / 20)}) {
        SCOPED_TRACE(ticks);
        const std::clock_t start = std::clock();
        Wait_1000(ticks);
        EXPECT_GE(std::clock() - start, ticks);
    }
}

// A wait of no time or of a negative time returns at once, where a count read as unsigned
// would spin for hours. The wait runs on a thread of its own, so that one which does not end
// fails the test after a minute instead of hanging it.
TEST(Timing, WaitOfNoTimeReturns) {
    for (const int ticks : {0, -1, -1000000, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(ticks);
        std::promise<void> returned;
        std::future<void> done = returned.get_future();
        std::thread(
            [ticks](std::promise<void> result) {
                Wait_1000(ticks);
                result.set_value();
            },
            std::move(returned))
            .detach();
        EXPECT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    }
}

TEST(Timing, TicksPerSecondAsTheSystemReportsThem) {
    EXPECT_EQ(_PerSec(), sysconf(_SC_CLK_TCK));
    EXPECT_GT(_PerSec(), 0);
}

}  // namespace
