#include "manager/ProbeRow.h"

#include <cstdio>

namespace quorvex {

namespace {

constexpr std::uint32_t kLargestShownMinimum = 9999;

// "%d" prints the value as a signed 32-bit number, like the cells always have.
std::string Format(const char* format, std::uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    return text;
}

}  // namespace

std::array<std::string, 5> FormatStatistics(const ProbeStatistics& s) {
    const std::uint64_t average = s.replyCount == 0 ? 0 : s.totalDelayMs / s.replyCount;
    const std::uint32_t minimum = s.minDelayMs <= kLargestShownMinimum ? s.minDelayMs : 0;
    return {Format("%d ms", static_cast<std::uint32_t>(average)), Format("%d ms", s.lastDelayMs),
            Format("%d ms", s.maxDelayMs), Format("%d ms", minimum),
            Format("%d%%", static_cast<std::uint32_t>(s.LossPercent()))};
}

}  // namespace quorvex
