// Benchmarks of spool: the universal scanner over 64 MiB of comma-separated lines, side by side
// with a one-pass std::string_view::find splitter that stores every token in a std::string,
// and the cost of single queue and stack operations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "dbferry/member_list.h"
#include "dbferry/spool.h"

namespace {

constexpr std::size_t kTextSize = 64u << 20;

// Lines of 4 to 12 fields of 1 to 12 letters and digits, fields split by ',' and lines ended by
// CR LF; the same text for every run.
const std::string &comma_separated_text() {
    static const std::string text = [] {
        std::mt19937 random(64);
        const std::string_view alphabet =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string out;
        out.reserve(kTextSize + 256);
        while (out.size() < kTextSize) {
            const unsigned fields = 4 + random() % 9;
            for (unsigned f = 0; f < fields; ++f) {
                if (f > 0)
                    out += ',';
                const unsigned letters = 1 + random() % 12;
                for (unsigned i = 0; i < letters; ++i)
                    out += alphabet[random() % alphabet.size()];
            }
            out += "\r\n";
        }
        out.resize(kTextSize);
        return out;
    }();
    return text;
}

std::size_t tokens_seen = 0;

int count_token(std::uint32_t result_list) {
    benchmark::DoNotOptimize(result_list);
    ++tokens_seen;
    return 0;
}

void BM_ScannerCommaSeparated(benchmark::State &state) {
    const std::string &text = comma_separated_text();
    const std::uint32_t delimiters = CRbegStrP(",");
    ADDendStrP(delimiters, "\r\n");
    const std::uint32_t result = CRbegStrP("");
    ADDendStrP(result, "");
    char *short_window = CreateQueue(8);
    char *long_window = CreateQueue(1024);
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens_seen = 0;
        i_2 = 0;
        for (char c : text) {
            UniversalScanner(delimiters, result, short_window, long_window, c, count_token, 0);
        }
        UniversalScanner(delimiters, result, short_window, long_window, 0, count_token, 1);
        tokens = tokens_seen;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
    DeleteQueue(long_window);
    DeleteQueue(short_window);
    DELallStrP(result);
    DELallStrP(delimiters);
}
BENCHMARK(BM_ScannerCommaSeparated)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The baseline: one pass over the text, finding the next ',' and the next CR LF with
// std::string_view::find (each searched again only once passed), every token a std::string.
void BM_BaselineFindSplit(benchmark::State &state) {
    const std::string_view text = comma_separated_text();
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        std::size_t start = 0;
        std::size_t comma = text.find(',');
        std::size_t line_end = text.find("\r\n");
        while (start < text.size()) {
            if (comma < start)
                comma = text.find(',', start);
            if (line_end < start)
                line_end = text.find("\r\n", start);
            const std::size_t end = std::min(comma, line_end);
            if (end == std::string_view::npos) {
                std::string token(text.substr(start));
                benchmark::DoNotOptimize(token.data());
                ++tokens;
                break;
            }
            std::string token(text.substr(start, end - start));
            benchmark::DoNotOptimize(token.data());
            ++tokens;
            start = end + (end == comma ? 1 : 2);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_BaselineFindSplit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Single-byte operations at two capacities: constant time means the same figure for both.
void BM_QueueAddTake(benchmark::State &state) {
    char *queue = CreateQueue(static_cast<int>(state.range(0)));
    char c = 'a';
    for (auto _ : state) {
        AddToQueue(queue, c);
        GetFromQueue(queue, &c);
        benchmark::DoNotOptimize(c);
    }
    DeleteQueue(queue);
}
BENCHMARK(BM_QueueAddTake)->Arg(8)->Arg(1 << 20);

void BM_QueueAddOverwriting(benchmark::State &state) {
    char *queue = CreateQueue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AddToQueue(queue, 'x');
    }
    benchmark::DoNotOptimize(queue[0]);
    DeleteQueue(queue);
}
BENCHMARK(BM_QueueAddOverwriting)->Arg(8)->Arg(1 << 20);

// Looking copies every byte held, so it grows with the contents.
void BM_QueueLookString(benchmark::State &state) {
    char *queue = CreateQueue(static_cast<int>(state.range(0)));
    for (int i = 0; i < state.range(0) + 3; ++i)
        AddToQueue(queue, 'a');
    std::string buffer(static_cast<std::size_t>(state.range(0)) + 1, '\0');
    for (auto _ : state) {
        LookStringInQueue(queue, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    DeleteQueue(queue);
}
BENCHMARK(BM_QueueLookString)->Arg(8)->Arg(1024);

void BM_StackPushPop(benchmark::State &state) {
    char *stack = CreateStack(static_cast<int>(state.range(0)));
    AddArrayToStack(stack, "half", 4);
    char c = 'a';
    for (auto _ : state) {
        AddToStack(stack, c);
        GetFromStack(stack, &c);
        benchmark::DoNotOptimize(c);
    }
    DeleteStack(stack);
}
BENCHMARK(BM_StackPushPop)->Arg(8)->Arg(1 << 20);

// A run of 64 bytes pushed and popped back in push order.
void BM_StackArrayRun(benchmark::State &state) {
    char *stack = CreateStack(1024);
    char run[64] = {};
    for (auto _ : state) {
        AddArrayToStack(stack, run, 64);
        GetArrayFromStack(stack, run, 64);
        benchmark::DoNotOptimize(run);
    }
    DeleteStack(stack);
}
BENCHMARK(BM_StackArrayRun);

}  // namespace

BENCHMARK_MAIN();
