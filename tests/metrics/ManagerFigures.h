// The figures the Prometheus endpoint serves, read from the probe manager as the tests run it.
// This is the one place in the tests that knows how a probe hands out its statistics: the tests
// themselves only construct, start and stop the manager.
#pragma once

#include "manager/DelayTimeMgr.h"
#include "metrics/MetricsSnapshot.h"

namespace quorvex::test {

// Today's probes keep each figure in a field of its own and count no requests sent: those that
// ended (replied or lost) stand in for them. A probe's fields are read one by one, so they may
// be a reply apart while the worker runs.
inline MetricsSnapshot SnapshotOf(const DelayTimeMgr& manager) {
    MetricsSnapshot snapshot;
    snapshot.socketKind = "raw";
    for (const auto& probe : manager.probes) {
        TargetFigures figures;
        figures.target = probe->hostText;
        figures.repliesRecorded = probe->replyCount;
        figures.requestsLost = probe->lostCount;
        figures.requestsSent = figures.repliesRecorded + figures.requestsLost;
        figures.totalDelayMs = probe->totalDelayMs;
        figures.lastDelayMs = probe->lastDelayMs;
        figures.minDelayMs = probe->minDelayMs;
        figures.maxDelayMs = probe->maxDelayMs;
        snapshot.targets.push_back(std::move(figures));
    }
    return snapshot;
}

}  // namespace quorvex::test
