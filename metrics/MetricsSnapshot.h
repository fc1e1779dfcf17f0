// What the Prometheus endpoint serves: the figures of every target as the window's table shows
// them, read once per scrape.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probe/ProbeStatistics.h"

namespace quorvex {

// One target's figures, from the same statistics the window's table shows.
struct TargetFigures {
    std::string target;  // the target list line as written (raw bytes, maybe not UTF-8)
    std::uint64_t requestsSent = 0;
    std::uint64_t repliesRecorded = 0;
    std::uint64_t requestsLost = 0;
    std::uint64_t totalDelayUs = 0;  // sum of the recorded delays
    // Meaningful once repliesRecorded > 0.
    std::uint32_t lastDelayUs = 0, minDelayUs = 0, maxDelayUs = 0;
    // The recorded delays per bucket of ProbeStatistics (not cumulative): bucket i holds those
    // above DelayBucketBoundUs(i - 1) and at most DelayBucketBoundUs(i).
    std::array<std::uint32_t, kDelayBuckets> histogram{};
    bool down = false;          // 3 requests in a row lost, or the name does not resolve
    std::uint64_t outages = 0;  // times it went down
};

struct MetricsSnapshot {
    std::string socketKind;              // "datagram" or "raw"; empty: none chosen (no probe)
    std::vector<TargetFigures> targets;  // in table order
};

// Called on the server's thread for every scrape; it reads lock-free snapshots and never blocks.
using SnapshotSource = std::function<MetricsSnapshot()>;

}  // namespace quorvex
