// The memory the CLI's table takes while a result streams through it, measured in-process: this
// program replaces the global operator new and delete to follow the bytes in use and their peak.
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "result_printer.h"

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void *allocate(std::size_t n) {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    const std::size_t now = g_in_use += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void release(void *p) noexcept {
    if (p == nullptr)
        return;
    g_in_use -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void *operator new(std::size_t n) {
    return allocate(n);
}
void *operator new[](std::size_t n) {
    return allocate(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}

namespace dbferry::cli {
namespace {

// The most heap the table took above what was in use before, while `rows` rows of two fields
// (a number and `value_bytes` bytes) streamed through it to /dev/null.
std::size_t peak_while_printing(std::size_t rows, std::size_t value_bytes) {
    std::FILE *out = std::fopen("/dev/null", "w");
    if (out == nullptr)
        throw std::runtime_error("cannot open /dev/null");
    const std::string value(value_bytes, 'v');
    std::size_t peak = 0;
    {
        const std::size_t before = g_in_use.load();
        g_peak = before;
        auto printer = make_printer(Format::table, out);
        for (std::size_t i = 0; i < rows; ++i)
            printer->row({std::to_string(i), value});
        peak = g_peak.load() - before;
        printer->finish(rows, 0);
    }
    std::fclose(out);
    return peak;
}

TEST(TableMemory, TheSamePeakWhateverTheNumberOfRows) {
    // Without a bound the larger result would take at least its bytes: 20 MB, 64 MB.
    struct Case {
        std::string what;
        std::size_t value_bytes;
        std::size_t fewer_rows;
        std::size_t more_rows;
    };
    const Case cases[] = {
        {"short rows: the row bound", 100, 10'000, 200'000},
        {"long rows: the byte bound", 64 * 1024, 300, 1000},
    };
    for (const Case &k : cases) {
        const std::size_t fewer = peak_while_printing(k.fewer_rows, k.value_bytes);
        const std::size_t more = peak_while_printing(k.more_rows, k.value_bytes);
        EXPECT_LE(more, fewer + 64 * 1024) << k.what << ": " << fewer << " then " << more;
        EXPECT_GT(fewer, 0u) << k.what;
    }
}

}  // namespace
}  // namespace dbferry::cli
