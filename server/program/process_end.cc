// Ending a connection process without exit's clean-up.
#include "process_end.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Ends a process by flushing stdio before _exit and, when GCC's macro or Clang's feature test
// reports AddressSanitizer, running the leak check in between.
#define DBFERRY_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBFERRY_LEAK_CHECK 1
#endif
#endif

#ifdef DBFERRY_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace dbferry::gateway {

void EndConnectionProcess(int status) {
    std::fflush(nullptr);
#ifdef DBFERRY_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}

}  // namespace dbferry::gateway
