// The report helpers every gateway benchmark uses: medians, number texts, ratios, verdicts, the
// machine's CPU model, and the run of a benchmark that turns a failure into its exit status.
#ifndef DBFERRY_BENCH_GATEWAY_REPORT_H
#define DBFERRY_BENCH_GATEWAY_REPORT_H

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace dbferry::gateway_bench {

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string Thousands(double value) {
    std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ' ');
    return digits;
}

inline std::string Ratios(const std::vector<double> &ratios) {
    std::string text;
    for (const double r : ratios)
        text += (text.empty() ? "" : ", ") + Fixed(r, 3);
    return text;
}

inline std::string FirstLineOf(const char *path, const char *prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

inline std::string Verdict(bool met) {
    return met ? "**met**" : "**missed**";
}

// Runs one benchmark, turning a failure into a message and exit status 1.
inline int RunBenchmark(const std::function<int()> &run) {
    try {
        return run();
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, failure.what());
        return 1;
    }
}

}  // namespace dbferry::gateway_bench

#endif
