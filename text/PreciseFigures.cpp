#include "text/PreciseFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvex {

namespace {

// `value` / 10^decimals with exactly `decimals` digits after the point.
std::string Decimal(std::uint64_t value, int decimals) {
    std::string text = std::to_string(value);
    if (decimals == 0) return text;
    const auto digits = static_cast<std::size_t>(decimals);
    if (text.size() <= digits) text.insert(0, digits + 1 - text.size(), '0');
    text.insert(text.size() - digits, 1, '.');
    return text;
}

}  // namespace

std::string DelayText(double us) {
    us = std::max(us, 0.0);
    // The most decimals (of a millisecond: 3 is the microsecond) that round to three digits at
    // most; rounding first, so 999.7 us is "1.00 ms", not "1.000 ms".
    constexpr double kStepUs[] = {1000, 100, 10, 1};  // by decimals
    int decimals = 3;
    auto steps = static_cast<std::uint64_t>(std::llround(us));
    while (decimals > 0 && steps >= 1000) {
        --decimals;
        steps = static_cast<std::uint64_t>(std::llround(us / kStepUs[decimals]));
    }
    return Decimal(steps, decimals) + " ms";
}

std::array<std::string, 5> PreciseFigures(const ProbeStatistics& s) {
    const bool recorded = s.replyCount > 0;
    const auto delay = [](bool known, double us) {
        return known ? DelayText(us) : std::string(kNoFigure);
    };
    const std::optional<double> mean = s.MeanUs();
    return {delay(mean.has_value(), mean.value_or(0)), delay(recorded, s.lastDelayUs),
            delay(recorded, s.maxDelayUs),
            delay(s.minDelayUs != ProbeStatistics::kNoDelayYetUs, s.minDelayUs),
            std::to_string(s.LossPercent()) + "%"};
}

std::string RecentLossText(const ProbeHistory::Recent& recent) {
    if (recent.sent == 0) return std::string(kNoFigure);
    int percent = LossPercentOf(recent.lost, recent.sent - recent.lost);
    if (recent.lost > 0 && percent == 0) percent = 1;
    return std::to_string(percent) + "%";
}

}  // namespace quorvex
