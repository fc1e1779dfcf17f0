// The statistics cell between the worker and the readers: a reader gets either the whole set of
// one moment or the whole set of another, never a mix, and the writer never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "probe/ProbeStatistics.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The set of moment k: every field is a different function of k, so a set mixed from two
// moments shows, and so does a field that is not carried over at all.
ProbeStatistics Moment(std::uint64_t k) {
    ProbeStatistics s;
    s.replyCount = k;
    s.totalDelayMs = 7 * k;
    s.lostCount = k / 3;
    s.sentCount = k + k / 3 + 1;
    s.lastDelayMs = static_cast<std::uint32_t>(k % 5000);
    s.maxDelayMs = static_cast<std::uint32_t>(k % 5000) + 10;
    s.minDelayMs = static_cast<std::uint32_t>(k % 5000) + 20;
    s.state = k % 2 ? ProbeState::Probing : ProbeState::LookupFailed;
    s.lookupError = static_cast<int>(k % 11);
    s.answered = k % 3 == 0;
    s.totalDelayUs = 7001 * k;
    s.lastDelayUs = static_cast<std::uint32_t>(k % 5'000'000);
    s.maxDelayUs = static_cast<std::uint32_t>(k % 5'000'000) + 11;
    s.minDelayUs = static_cast<std::uint32_t>(k % 5'000'000) + 21;
    s.delaySquaresUs2 = 0.5 * static_cast<double>(k);
    s.jitterSumUs = 3 * k;
    for (std::size_t i = 0; i < kDelayBuckets; ++i)
        s.histogram[i] = static_cast<std::uint32_t>(k + i);
    s.down = k % 5 == 0;
    s.outageCount = k / 5;
    boost::asio::ip::address_v6::bytes_type v6{0x20, 0x01, 0x0d, 0xb8};
    v6[15] = static_cast<std::uint8_t>(k);
    s.SetAddress(
        k % 2 ? boost::asio::ip::address(boost::asio::ip::address_v4(static_cast<std::uint32_t>(k)))
              : boost::asio::ip::address(boost::asio::ip::address_v6(v6, k % 7)));
    return s;
}

TEST(PublishedStatistics, ReadersNeverSeeASetMixedFromTwoMoments) {
    PublishedStatistics cell;
    cell.Publish(Moment(0));
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!done.load(std::memory_order_relaxed)) {
                const ProbeStatistics s = cell.Read();
                if (s != Moment(s.replyCount) || s.replyCount < last) ++torn;
                last = s.replyCount;
                ++reads;
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + 500ms;
    std::uint64_t k = 0;
    while (std::chrono::steady_clock::now() < end) cell.Publish(Moment(++k));
    done = true;
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(torn, 0u);
    EXPECT_GT(reads, 1000u);
    EXPECT_GT(k, 1000u);
    EXPECT_EQ(cell.Read(), Moment(k));
}

}  // namespace
}  // namespace quorvex
