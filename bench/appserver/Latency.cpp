#include "bench/appserver/Latency.h"

#include <algorithm>
#include <cstdio>

namespace velmora::bench {

std::string Describe(LoadFigures figures) {
    auto& samples = figures.latencies;
    std::sort(samples.begin(), samples.end());
    auto percentile = [&](double p) {
        if (samples.empty()) return 0.0;
        size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * samples.size()));
        return std::chrono::duration<double, std::milli>(samples[at]).count();
    };
    const double rate = samples.size() / figures.elapsed.count();
    char line[256];
    std::snprintf(
        line, sizeof line,
        "%-18s clients=%-4d statements=%-8zu rate=%.*f/s p50=%.3fms p99=%.3fms failures=%ld",
        figures.label.c_str(), figures.clients, samples.size(), rate < 100 ? 1 : 0, rate,
        percentile(0.50), percentile(0.99), figures.failures);
    return line;
}

}  // namespace velmora::bench
