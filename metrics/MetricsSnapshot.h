// What the Prometheus endpoint serves: the figures of every target as the window's table shows
// them, read once per scrape.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

// One target's figures, from the same statistics the window's table shows.
struct TargetFigures {
    std::string target;  // the target list line as written (raw bytes, maybe not UTF-8)
    std::uint64_t requestsSent = 0;
    std::uint64_t repliesRecorded = 0;
    std::uint64_t requestsLost = 0;
    std::uint64_t totalDelayMs = 0;  // sum of recorded delays
    // Meaningful once repliesRecorded > 0.
    std::uint32_t lastDelayMs = 0, minDelayMs = 0, maxDelayMs = 0;
};

struct MetricsSnapshot {
    std::string socketKind;              // "datagram" or "raw"; empty: none chosen (no probe)
    std::vector<TargetFigures> targets;  // in table order
};

// Called on the server's thread for every scrape; it reads lock-free snapshots and never blocks.
using SnapshotSource = std::function<MetricsSnapshot()>;

}  // namespace quorvex
