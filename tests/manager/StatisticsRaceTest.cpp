// The views read the statistics on their own threads, without a lock, while the worker writes
// them. Here one thread runs 100 probes through ten minutes of a simulated network's time, each
// host answering after its own changing delay, while the test's thread reads their sets as fast
// as it can until that thread is done; every set must be one a probe really held at one
// moment: its fields agree with each other, and nothing goes backwards from one read to the
// next.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "tests/support/SimulatedNetwork.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Far above any scripted delay, far below any torn or garbage 32- or 64-bit value.
constexpr std::uint32_t kMaxDelayMs = 1000;

TEST(StatisticsRace, ReaderSeesOnlyWholeSetsWhileTheWorkerWrites) {
    test::SimulatedNetwork network;
    std::vector<std::string> targets;
    for (int i = 0; i < 100; ++i) {
        targets.push_back("192.0.2." + std::to_string(i + 1));
        network.AddHost(targets.back(), [i](const test::SeenRequest&, std::size_t index) {
            return std::vector<test::Answer>{test::Answer{
                .delay = std::chrono::microseconds(1000 * (i % 7) + 997 * (index % 13))}};
        });
    }
    const auto manager = test::SimulatedManager(network, targets);
    manager->Start();

    // The worker goes on until the reader has seen enough changes, or ten hours of test time.
    std::atomic<bool> written{false};
    std::atomic<std::uint64_t> changes{0};
    std::jthread worker([&] {
        for (int step = 0; step < 36'000 && changes < 1000; ++step) network.Advance(1s);
        written = true;
    });
    std::vector<ProbeStatistics> seen(manager->probes.size());
    std::uint64_t reads = 0;
    while (!written) {
        for (std::size_t i = 0; i < manager->probes.size(); ++i) {
            const DelayTimeProbe& probe = *manager->probes[i];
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
                ASSERT_LT(s.maxDelayMs, kMaxDelayMs) << probe.hostText;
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
            // Every host answers every request.
            ASSERT_EQ(s.lostCount, 0u) << probe.hostText;

            if (s.replyCount != last.replyCount) ++changes;
            last = s;
        }
    }
    worker.join();
    manager->Stop();

    // The worker really wrote while the reader read.
    EXPECT_GE(changes, manager->probes.size());
    EXPECT_GT(reads, changes);
}

}  // namespace
}  // namespace quorvex
