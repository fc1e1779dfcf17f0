// A probe's statistics written out for tests of how they are shown.
#pragma once

#include <cstdint>

#include "probe/ProbeStatistics.h"

namespace quorvex::test {

inline ProbeStatistics Figures(std::uint64_t totalDelayMs, std::uint64_t replies,
                               std::uint32_t lastDelayMs, std::uint32_t maxDelayMs,
                               std::uint32_t minDelayMs, std::uint64_t lost) {
    ProbeStatistics s;
    s.totalDelayMs = totalDelayMs;
    s.replyCount = replies;
    s.lastDelayMs = lastDelayMs;
    s.maxDelayMs = maxDelayMs;
    s.minDelayMs = minDelayMs;
    s.lostCount = lost;
    return s;
}

}  // namespace quorvex::test
