// Timing: the processor-time busy wait Wait_1000 and the system tick rate _PerSec.
#include "str_ex_internal.h"

#include <dbferry/str_ex.h>

#include <cstdint>

#include <unistd.h>

namespace dbferry::str_ex {

void busy_wait(int ticks) noexcept {
    const std::clock_t start = std::clock();
    if (start == static_cast<std::clock_t>(-1)) {
        return;  // no processor clock: waiting on it would never end
    }
    for (;;) {
        const std::clock_t now = std::clock();
        // The elapsed time as a 32-bit signed difference, which stays right across a wrap.
        const auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                                       static_cast<std::uint32_t>(start));
        if (elapsed >= ticks || now == static_cast<std::clock_t>(-1)) {
            return;
        }
    }
}

int clock_ticks_per_second() noexcept {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks < 0 || ticks > INT_MAX ? -1 : static_cast<int>(ticks);
}

}  // namespace dbferry::str_ex

namespace se = dbferry::str_ex;

extern "C" {

void Wait_1000(int ticks) {
    se::busy_wait(ticks);
}

int _PerSec(void) {
    return se::clock_ticks_per_second();
}

}  // extern "C"
