// The probes keep their rhythm (a reply, a 500 ms pause, the next request) while misbehaving
// clients hit the Prometheus endpoint beside them: the endpoint runs on a thread of its own, so
// nothing a client does can hold up a probe's handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "metrics/MetricsServer.h"
#include "metrics/ManagerSnapshot.h"
#include "tests/support/HostileClients.h"
#include "tests/support/HttpClient.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback probe's cycle: its 500 ms pause after each reply, the round trip being ~0.
constexpr auto kCycle = 500ms;
constexpr auto kLoadTime = 6s;

TEST(ProbeRhythm, ProbesKeepTwoRepliesASecondAndLoseNoneWhileHostileClientsHitTheEndpoint) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    test::TempDir dir;
    dir.Write("config.ini", "127.0.0.1\n127.0.0.2\n127.0.0.3\n127.0.0.4\n");
    DelayTimeMgr manager(dir / "config.ini");
    MetricsServer server(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0),
                         [&manager] { return SnapshotOf(manager); });
    manager.Start();
    const auto snapshot = [&manager] { return SnapshotOf(manager); };
    // The first reply only ends the first wait; from the second on, each is recorded.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const TargetFigures& figures : snapshot().targets)
                if (figures.repliesRecorded == 0) return false;
            return true;
        },
        3s));

    const MetricsSnapshot before = snapshot();
    const std::size_t count = before.targets.size();
    const auto start = Clock::now();
    std::vector<std::uint64_t> replies(count);
    std::vector<Clock::time_point> lastReply(count, start);
    std::vector<Clock::duration> longestGap(count, Clock::duration::zero());
    {
        test::HostileLoad load(server.LocalEndpoint(), kLoadTime);
        while (Clock::now() - start < kLoadTime) {
            const MetricsSnapshot now = snapshot();
            const auto at = Clock::now();
            for (std::size_t i = 0; i < count; ++i) {
                if (now.targets[i].repliesRecorded == replies[i]) continue;
                replies[i] = now.targets[i].repliesRecorded;
                longestGap[i] = std::max(longestGap[i], at - lastReply[i]);
                lastReply[i] = at;
            }
            std::this_thread::sleep_for(5ms);
        }
        load.Join();
        EXPECT_GE(load.Rounds(), 3);
        EXPECT_EQ(load.Failures(), 0);
    }
    const auto elapsed = Clock::now() - start;
    const MetricsSnapshot after = snapshot();

    const double cycles = std::chrono::duration<double>(elapsed) / kCycle;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(after.targets[i].target);
        EXPECT_EQ(after.targets[i].requestsLost, 0u);
        const auto gained = after.targets[i].repliesRecorded - before.targets[i].repliesRecorded;
        // About one reply per cycle: a few late wake-ups may cost a fraction of one cycle each.
        EXPECT_GE(static_cast<double>(gained), cycles * 0.85);
        EXPECT_LE(static_cast<double>(gained), cycles + 1);
        // A missed beat would show as a gap of two cycles.
        EXPECT_LT(longestGap[i], 2 * kCycle - 100ms);
    }

    // And the endpoint still answers at once, with every target.
    test::HttpClient client(server.LocalEndpoint(), 1s);
    const auto response = client.Get("/metrics");
    EXPECT_EQ(response.result_int(), 200u);
    for (const TargetFigures& figures : after.targets)
        EXPECT_NE(response.body().find("quorvex_replies_total{target=\"" + figures.target + "\"}"),
                  std::string::npos);
    manager.Stop();
}

}  // namespace
}  // namespace quorvex
