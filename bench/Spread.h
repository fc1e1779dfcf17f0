// The median and 95th percentile of a benchmark's samples.
#pragma once

#include <algorithm>
#include <vector>

namespace quorvex::bench {

struct Spread {
    double median = 0, p95 = 0;
};

inline Spread SpreadOf(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(q * (samples.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

}  // namespace quorvex::bench
