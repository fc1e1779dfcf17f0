/*
 * Builds the snapshot the metrics endpoint serves: one TargetFigures per probe, in the manager's
 * probe order, copied from that probe's statistics, plus the name of the socket kind in use.
 */
#include "metrics/ManagerSnapshot.h"

namespace quorvex {

MetricsSnapshot SnapshotOf(const DelayTimeMgr& manager) {
    MetricsSnapshot snapshot;
    if (!manager.probes.empty())
        snapshot.socketKind = std::string(SocketKindName(manager.SocketKind()));
    snapshot.targets.reserve(manager.probes.size());
    for (const auto& probe : manager.probes) {
        const ProbeStatistics s = probe->Statistics();
        snapshot.targets.push_back({probe->hostText, s.sentCount, s.replyCount, s.lostCount,
                                    s.totalDelayUs, s.lastDelayUs, s.minDelayUs, s.maxDelayUs,
                                    s.histogram, s.down, s.outageCount});
    }
    return snapshot;
}

}  // namespace quorvex
