// Polling with a deadline: the one way the harness waits for another process to get somewhere.
#ifndef DBFERRY_TESTING_WAIT_H
#define DBFERRY_TESTING_WAIT_H

#include <chrono>
#include <thread>

namespace dbferry::testing {

// The default patience of every harness wait. Generous, because the sanitizer build runs the
// programs under test several times slower; a healthy run never comes near it.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

// Calls `done` until it returns true or `timeout` has passed; true when it did.
//   bool up = wait_until([&] { return server.listening(); }, std::chrono::seconds(5));
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
    }
}

}  // namespace dbferry::testing

#endif
