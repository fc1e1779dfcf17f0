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

// Statistics of `replies` recorded delays (their sum, the last, the largest and the smallest, in
// microseconds) and of `lost` requests, with the whole milliseconds beside them as the probe
// keeps them.
inline ProbeStatistics Recorded(std::uint64_t replies, std::uint64_t totalUs, std::uint32_t lastUs,
                                std::uint32_t maxUs, std::uint32_t minUs, std::uint64_t lost) {
    ProbeStatistics s;
    s.replyCount = replies;
    s.totalDelayUs = totalUs;
    s.lastDelayUs = lastUs;
    s.maxDelayUs = maxUs;
    s.minDelayUs = minUs;
    s.lostCount = lost;
    s.totalDelayMs = totalUs / 1000;
    s.lastDelayMs = lastUs / 1000;
    s.maxDelayMs = maxUs / 1000;
    s.minDelayMs = replies > 0 ? minUs / 1000 : ProbeStatistics::kNoDelayYet;
    return s;
}

}  // namespace quorvex::test
