// The window reads the statistics on its own thread, without a lock, while the worker writes
// them. Here a reader reads the sets of 100 probes as fast as it can for two seconds; every set
// must be one a probe really held at one moment: its fields agree with each other, and nothing
// goes backwards from one read to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Far above any loopback round trip, far below any torn or garbage 32- or 64-bit value.
constexpr std::uint32_t kMaxLoopbackDelayMs = 1000;

TEST(StatisticsRace, ReaderSeesOnlyWholeSetsWhileTheWorkerWrites) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    test::TempDir dir;
    std::string list;
    for (int i = 0; i < 100; ++i)
        list += "127.0." + std::to_string(10 + i / 50) + "." + std::to_string(1 + i % 50) + "\n";
    dir.Write("config.ini", list);
    DelayTimeMgr manager(dir / "config.ini");
    ASSERT_EQ(manager.probes.size(), 100u);

    std::vector<ProbeStatistics> seen(manager.probes.size());
    std::uint64_t reads = 0, changes = 0;
    manager.Start();
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        for (std::size_t i = 0; i < manager.probes.size(); ++i) {
            const DelayTimeProbe& probe = *manager.probes[i];
            const ProbeStatistics s = probe.Statistics();
            ProbeStatistics& last = seen[i];
            ++reads;

            // Across the fields of one set.
            if (s.replyCount == 0) {
                ASSERT_EQ(s.totalDelayMs, 0u) << probe.hostText;
                ASSERT_EQ(s.minDelayMs, ProbeStatistics::kNoDelayYet) << probe.hostText;
            } else {
                ASSERT_LE(s.minDelayMs, s.lastDelayMs) << probe.hostText;
                ASSERT_LE(s.lastDelayMs, s.maxDelayMs) << probe.hostText;
                ASSERT_GE(s.totalDelayMs, s.replyCount * s.minDelayMs) << probe.hostText;
                ASSERT_LE(s.totalDelayMs, s.replyCount * s.maxDelayMs) << probe.hostText;
                ASSERT_LT(s.maxDelayMs, kMaxLoopbackDelayMs) << probe.hostText;
            }
            // Request 1's reply is not recorded; one request may be in flight.
            if (s.sentCount > 0) {
                ASSERT_LE(s.replyCount + s.lostCount + 1, s.sentCount) << probe.hostText;
            }
            // From one read to the next: counts and sums only grow, the extremes only widen.
            ASSERT_GE(s.totalDelayMs, last.totalDelayMs) << probe.hostText;
            ASSERT_GE(s.replyCount, last.replyCount) << probe.hostText;
            ASSERT_GE(s.sentCount, last.sentCount) << probe.hostText;
            ASSERT_GE(s.maxDelayMs, last.maxDelayMs) << probe.hostText;
            ASSERT_LE(s.minDelayMs, last.minDelayMs) << probe.hostText;
            // No request can time out within the run (5 s), and loopback answers every one.
            ASSERT_EQ(s.lostCount, 0u) << probe.hostText;

            if (s.replyCount != last.replyCount) ++changes;
            last = s;
        }
    }
    manager.Stop();

    // The worker really wrote while the reader read: each probe answers twice a second.
    EXPECT_GE(changes, manager.probes.size());
    EXPECT_GT(reads, changes);
}

}  // namespace
}  // namespace quorvex
