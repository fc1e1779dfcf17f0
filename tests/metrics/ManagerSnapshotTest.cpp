// The exposition of probes that run on a simulated network: what the probes measured reaches the
// text to the microsecond, in the histogram's buckets, and as up and outages. No root and no real
// time needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "metrics/Exposition.h"
#include "metrics/ManagerSnapshot.h"
#include "tests/support/SimulatedNetwork.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

struct HostCase {
    const char* name;
    std::string address;
    std::optional<std::chrono::microseconds> delay;  // none: nothing answers there
    // Lines of the target's series, `N` standing for its replies recorded.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

std::string WithReplies(std::string line, std::uint64_t replies) {
    const std::size_t at = line.find('N');
    if (at != std::string::npos) line.replace(at, 1, std::to_string(replies));
    return line;
}

TEST(ManagerSnapshot, CarriesWhatTheProbesMeasuredIntoTheExposition) {
    const std::vector<HostCase> hosts = {
        {"LanHostBelowAMillisecond",
         "192.0.2.1",
         300us,
         {"quorvex_last_delay_seconds{target=\"192.0.2.1\"} 0.0003\n",
          "quorvex_min_delay_seconds{target=\"192.0.2.1\"} 0.0003\n",
          "quorvex_average_delay_seconds{target=\"192.0.2.1\"} 0.0003\n",
          "quorvex_delay_seconds_bucket{target=\"192.0.2.1\",le=\"0.0002\"} 0\n",
          "quorvex_delay_seconds_bucket{target=\"192.0.2.1\",le=\"0.0004\"} N\n",
          "quorvex_delay_seconds_count{target=\"192.0.2.1\"} N\n",
          "quorvex_up{target=\"192.0.2.1\"} 1\n",
          "quorvex_outages_total{target=\"192.0.2.1\"} 0\n"},
         {}},
        {"FarHost",
         "192.0.2.2",
         75ms,
         {"quorvex_last_delay_seconds{target=\"192.0.2.2\"} 0.075\n",
          "quorvex_delay_seconds_bucket{target=\"192.0.2.2\",le=\"0.0512\"} 0\n",
          "quorvex_delay_seconds_bucket{target=\"192.0.2.2\",le=\"0.1024\"} N\n",
          "quorvex_delay_seconds_bucket{target=\"192.0.2.2\",le=\"+Inf\"} N\n",
          "quorvex_up{target=\"192.0.2.2\"} 1\n"},
         {}},
        {"NothingAnswersThere",
         "192.0.2.9",
         std::nullopt,
         {"quorvex_replies_total{target=\"192.0.2.9\"} 0\n",
          "quorvex_delay_seconds_count{target=\"192.0.2.9\"} 0\n",
          "quorvex_up{target=\"192.0.2.9\"} 0\n",
          "quorvex_outages_total{target=\"192.0.2.9\"} 1\n"},
         {"quorvex_last_delay_seconds{target=\"192.0.2.9\"}"}},
    };
    test::SimulatedNetwork network;
    std::vector<std::string> texts;
    for (const HostCase& host : hosts) {
        if (host.delay) network.AddHost(host.address, test::AnswerAfter(*host.delay));
        texts.push_back(host.address);
    }
    const auto manager = test::SimulatedManager(network, texts);
    manager->Start();
    // Three reply timeouts in a row: the silent target is down.
    network.Advance(4 * DelayTimeProbe::kReplyTimeout);

    const MetricsSnapshot snapshot = SnapshotOf(*manager);
    const std::string text = WriteExposition(snapshot);
    ASSERT_EQ(snapshot.targets.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(hosts[i].name);
        const std::uint64_t replies = snapshot.targets[i].repliesRecorded;
        if (hosts[i].delay) {
            EXPECT_GT(replies, 10u);
            // _sum's source: the delays added up, to the microsecond.
            EXPECT_EQ(snapshot.targets[i].totalDelayUs,
                      replies * static_cast<std::uint64_t>(hosts[i].delay->count()));
        }
        for (const std::string& line : hosts[i].present)
            EXPECT_THAT(text, HasSubstr(WithReplies(line, replies)));
        for (const std::string& line : hosts[i].absent) EXPECT_THAT(text, Not(HasSubstr(line)));
    }
}

}  // namespace
}  // namespace quorvex
