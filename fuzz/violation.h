// What a fuzz target does when an invariant it checks is broken: says which and with what bytes,
// then aborts, so that libFuzzer keeps the input as a crash.
#ifndef DBFERRY_FUZZ_VIOLATION_H
#define DBFERRY_FUZZ_VIOLATION_H

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dbferry::fuzz {

[[noreturn]] inline void Violation(const char *what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s [%.*s]\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace dbferry::fuzz

#endif  // DBFERRY_FUZZ_VIOLATION_H
