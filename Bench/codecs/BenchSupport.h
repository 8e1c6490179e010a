// Timing and number helpers shared by the codec benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Timing {
    double best = 0;    // seconds
    double median = 0;  // seconds
};

// Runs fn `runs` times and returns the best and the median wall time.
inline Timing Time(int runs, const std::function<void()>& fn) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    Timing t;
    t.best = seconds.front();
    const size_t n = seconds.size();
    t.median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    return t;
}

inline std::string Mib(long long bytes) {
    if (bytes < 0) return "n/a";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

}  // namespace bench
