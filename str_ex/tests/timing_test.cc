// The processor-time busy wait and the system tick rate.
#include <dbferry/str_ex.h>

#include <gtest/gtest.h>

#include <ctime>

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

TEST(Timing, WaitOfNothingReturns) {
    Wait_1000(0);
    Wait_1000(-1000000);
    SUCCEED();
}

TEST(Timing, TicksPerSecondAsTheSystemReportsThem) {
    EXPECT_EQ(_PerSec(), sysconf(_SC_CLK_TCK));
    EXPECT_GT(_PerSec(), 0);
}

}  // namespace
