// A probe's history on a clock the test drives: the exchange ring, the one- and five-minute
// summaries as minutes end and as the rings wrap, the changes, the recent figures, and readers on
// another thread while the worker writes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "probe/ProbeHistory.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using History = ProbeHistory;

// A start on a whole wall-clock minute: the history's offset is 0, and this is minute 1000.
const History::TimePoint kStart{1000min};

TEST(HistoryDelayCode, IsExactToTheMicrosecondBelow32msAndWithinHalfAStepAbove) {
    const struct {
        std::uint32_t us;
        std::uint32_t back;
    } cases[] = {
        {0, 0},
        {1, 1},
        {300, 300},
        {32767, 32767},
        {32768, 32768},
        {32768 + 75, 32768},  // rounds to the nearer step
        {32768 + 77, 32768 + 152},
        {250'000, 32768 + 152 * 1429},
        {5'000'000, 32768 + 152 * 32679},
        {4'000'000'000u, 32768 + 152 * (0xFFFE - 32768)},  // the largest code, never "lost"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(History::DecodeDelay(History::EncodeDelay(c.us)), c.back);
    }
    EXPECT_NE(History::EncodeDelay(4'000'000'000u), 0xFFFF);
}

TEST(HistoryExchanges, KeepTimeDelayAndLossOfTheLastTenMinutes) {
    History history;
    // Every 5 s for 15 minutes: lost when i is a multiple of 7, else answered after i*10 us.
    for (int i = 0; i < 180; ++i)
        history.RecordExchange(kStart + i * 5s,
                               i % 7 == 0 ? std::nullopt : std::optional<std::uint32_t>(i * 10));
    const auto exchanges = history.Exchanges();
    // The newest is at 895 s; the oldest kept is no more than 10 minutes before it.
    ASSERT_EQ(exchanges.size(), 121u);
    for (std::size_t k = 0; k < exchanges.size(); ++k) {
        const int i = 59 + static_cast<int>(k);
        SCOPED_TRACE(i);
        EXPECT_EQ(exchanges[k].at, kStart + i * 5s);
        if (i % 7 == 0) {
            EXPECT_FALSE(exchanges[k].delayUs);
        } else {
            EXPECT_EQ(exchanges[k].delayUs, std::optional<std::uint32_t>(i * 10));
        }
    }
}

TEST(HistoryExchanges, AFastRhythmFillsTheRingAndAGapEmptiesIt) {
    History history;
    for (int i = 0; i < 1500; ++i) history.RecordExchange(kStart + i * 500ms, 100);
    EXPECT_EQ(history.Exchanges().size(), History::kExchangeCapacity);
    // An hour later: everything before is older than ten minutes.
    history.RecordExchange(kStart + 2h, std::nullopt);
    const auto exchanges = history.Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].at, kStart + 2h);
}

// The newest exchanges alone, as a view reads them every second: the same entries as the whole
// ring's tail, however many the reader has room for.
TEST(HistoryExchanges, TheNewestAreTheTailOfTheWholeRing) {
    History history;
    for (int i = 0; i < 1500; ++i)
        history.RecordExchange(kStart + i * 500ms,
                               i % 5 == 0 ? std::nullopt : std::optional<std::uint32_t>(i));
    const auto all = history.Exchanges();
    for (std::size_t room : {0u, 1u, 60u, 1199u, 1200u, 5000u}) {
        SCOPED_TRACE(room);
        std::vector<History::Exchange> newest(room, {kStart, 7u});
        const std::size_t got = history.NewestExchanges(newest);
        ASSERT_EQ(got, std::min(room, all.size()));
        for (std::size_t k = 0; k < got; ++k) {
            const auto& expected = all[all.size() - got + k];
            EXPECT_EQ(newest[k].at, expected.at);
            EXPECT_EQ(newest[k].delayUs, expected.delayUs);
        }
    }
    // After a gap of more than ten minutes only the exchange after it is recent.
    history.RecordExchange(kStart + 2h, 300);
    std::vector<History::Exchange> newest(10);
    ASSERT_EQ(history.NewestExchanges(newest), 1u);
    EXPECT_EQ(newest[0].at, kStart + 2h);
}

TEST(HistorySummaries, EachMinuteEndsWithTheFirstExchangeAfterIt) {
    History history;
    // Minute 0: six exchanges, one lost; minute 1: two answered; then one in minute 2.
    const std::uint32_t minute0[] = {400, 100, 300, 200, 500};
    for (int i = 0; i < 5; ++i) history.RecordExchange(kStart + i * 10s, minute0[i]);
    history.RecordExchange(kStart + 50s, std::nullopt);
    EXPECT_TRUE(history.Minutes().empty()) << "minute 0 is still open";
    history.RecordExchange(kStart + 61s, 40'000);
    history.RecordExchange(kStart + 70s, 50'000);
    history.RecordExchange(kStart + 120s, 1);

    const auto minutes = history.Minutes();
    ASSERT_EQ(minutes.size(), 2u);
    EXPECT_EQ(minutes[0].start, kStart);
    EXPECT_EQ(minutes[0].sent, 6u);
    EXPECT_EQ(minutes[0].lost, 1u);
    EXPECT_EQ(minutes[0].minUs, 100u);
    EXPECT_EQ(minutes[0].medianUs, 300u);
    EXPECT_EQ(minutes[0].maxUs, 500u);
    EXPECT_EQ(minutes[0].meanUs, 300u);
    EXPECT_EQ(minutes[1].start, kStart + 1min);
    EXPECT_EQ(minutes[1].sent, 2u);
    EXPECT_EQ(minutes[1].lost, 0u);
    EXPECT_EQ(minutes[1].medianUs, History::DecodeDelay(History::EncodeDelay(40'000)));
    EXPECT_TRUE(history.FiveMinutes().empty());
}

TEST(HistorySummaries, FiveMinutesEndOnTheirBoundariesAndMinutesWithoutExchangesAreEmpty) {
    History history;
    history.RecordExchange(kStart + 10s, 1000);  // minute 0 of five 200
    history.RecordExchange(kStart + 3min, 3000);
    history.RecordExchange(kStart + 4min + 59s, std::nullopt);
    EXPECT_TRUE(history.FiveMinutes().empty());
    history.RecordExchange(kStart + 12min, 2000);  // five 202: fives 200 and 201 end

    const auto fives = history.FiveMinutes();
    ASSERT_EQ(fives.size(), 2u);
    EXPECT_EQ(fives[0].start, kStart);
    EXPECT_EQ(fives[0].sent, 3u);
    EXPECT_EQ(fives[0].lost, 1u);
    EXPECT_EQ(fives[0].minUs, 1000u);
    EXPECT_EQ(fives[0].medianUs, 1000u);  // the lower of two
    EXPECT_EQ(fives[0].maxUs, 3000u);
    EXPECT_EQ(fives[1].start, kStart + 5min);
    EXPECT_EQ(fives[1].sent, 0u);

    const auto minutes = history.Minutes();
    ASSERT_EQ(minutes.size(), 12u);
    EXPECT_EQ(minutes[1].sent, 0u);
    EXPECT_EQ(minutes[3].sent, 1u);
    EXPECT_EQ(minutes[11].start, kStart + 11min);
}

// A day and an hour at one exchange every 5 s: the rings hold the last 3 hours of minutes and
// the last 24 hours of fives, in order, each summary right.
TEST(HistorySummaries, RingsWrapAfterThreeHoursAndTwentyFourHours) {
    History history;
    const auto span = 25h;
    for (auto t = 0s; t <= span; t += 5s)
        history.RecordExchange(
            kStart + t, (t / 5s) % 10 == 0 ? std::nullopt : std::optional<std::uint32_t>(700));
    const auto minutes = history.Minutes();
    ASSERT_EQ(minutes.size(), History::kMinuteCapacity);
    EXPECT_EQ(minutes.back().start, kStart + span - 1min);
    EXPECT_EQ(minutes.front().start, kStart + span - 180min);
    for (std::size_t i = 1; i < minutes.size(); ++i)
        ASSERT_EQ(minutes[i].start - minutes[i - 1].start, 1min);
    EXPECT_EQ(minutes.back().sent, 12u);
    EXPECT_EQ(minutes.back().lost, 1u);
    EXPECT_EQ(minutes.back().meanUs, 700u);

    const auto fives = history.FiveMinutes();
    ASSERT_EQ(fives.size(), History::kFiveMinuteCapacity);
    EXPECT_EQ(fives.back().start, kStart + span - 5min);
    EXPECT_EQ(fives.front().start, kStart + span - 24h);
    EXPECT_EQ(fives.back().sent, 60u);
    EXPECT_EQ(fives.back().lost, 6u);
}

TEST(HistorySummaries, AGapLongerThanTheRingsLeavesOnlyEmptySummariesOfItsEnd) {
    History history;
    history.RecordExchange(kStart, 100);
    history.RecordExchange(kStart + 30h, 200);
    const auto minutes = history.Minutes();
    ASSERT_EQ(minutes.size(), History::kMinuteCapacity);
    EXPECT_EQ(minutes.back().start, kStart + 30h - 1min);
    for (const auto& m : minutes) EXPECT_EQ(m.sent, 0u);
    const auto fives = history.FiveMinutes();
    ASSERT_EQ(fives.size(), History::kFiveMinuteCapacity);
    EXPECT_EQ(fives.back().start, kStart + 30h - 5min);
}

TEST(HistorySummaries, FollowTheWallClocksMinutes) {
    // The wall clock is 20 s ahead of the probe's clock: minutes end at probe time :40.
    History history(20s);
    history.RecordExchange(kStart + 30s, 1);
    history.RecordExchange(kStart + 39s, 2);
    history.RecordExchange(kStart + 41s, 3);
    const auto minutes = history.Minutes();
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].sent, 2u);
    EXPECT_EQ(minutes[0].start, kStart - 20s);
}

TEST(HistoryChanges, KeepTheLastHundredInOrder) {
    History history;
    const ProbeClock::WallTime epoch{};
    for (int i = 0; i < 250; ++i)
        history.RecordChange({i % 2 ? History::Change::Kind::Up : History::Change::Kind::Down,
                              epoch + i * 1s, static_cast<std::uint32_t>(i)});
    EXPECT_EQ(history.ChangeCount(), 250u);
    const auto changes = history.Changes();
    ASSERT_EQ(changes.size(), History::kChangeCapacity);
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const int i = 150 + static_cast<int>(k);
        EXPECT_EQ(changes[k].at, epoch + i * 1s);
        EXPECT_EQ(changes[k].lostRequests, static_cast<std::uint32_t>(i));
        EXPECT_EQ(changes[k].kind, i % 2 ? History::Change::Kind::Up : History::Change::Kind::Down);
    }
}

// The last minute, ten minutes and hour: a steady 1 % drizzle for two hours, then a 5-minute
// outage that ended 2 minutes ago.
TEST(HistoryRecent, TellsARecentOutageFromAnOldDrizzle) {
    History history;
    auto t = kStart;
    int i = 0;
    for (; t < kStart + 2h; t += 1s, ++i)
        history.RecordExchange(t, i % 100 == 0 ? std::nullopt : std::optional<std::uint32_t>(800));
    for (; t < kStart + 2h + 5min; t += 5s) history.RecordExchange(t, std::nullopt);
    for (; t < kStart + 2h + 7min; t += 1s) history.RecordExchange(t, 1200);
    const auto now = t - 1s;

    const auto minute = history.RecentFigures(now, 1min);
    EXPECT_EQ(minute.LossPercent(), 0.0);
    EXPECT_DOUBLE_EQ(*minute.meanUs, 1200.0);
    const auto tenMinutes = history.RecentFigures(now, 10min);
    EXPECT_EQ(tenMinutes.sent, 180u + 60u + 120u);
    EXPECT_EQ(tenMinutes.lost, 60u + 1u);  // the outage and second 7100 of the drizzle
    const auto hour = history.RecentFigures(now, 1h);
    EXPECT_GT(*hour.LossPercent(), 2.0);
    EXPECT_LT(*hour.LossPercent(), 3.0);
    EXPECT_FALSE(history.RecentFigures(now + 1h, 1min).LossPercent()) << "nothing was sent";
}

// A time before the newest exchanges: its minute is found however many came after it.
TEST(HistoryRecent, CountsAMinuteThatManyLaterExchangesFollow) {
    History history;
    for (int i = 0; i < 540; ++i)
        history.RecordExchange(kStart + i * 1s,
                               i % 4 == 0 ? std::nullopt : std::optional<std::uint32_t>(500));
    const auto figures = history.RecentFigures(kStart + 120s, 1min);
    EXPECT_EQ(figures.sent, 60u);  // seconds 61 to 120
    EXPECT_EQ(figures.lost, 15u);
    EXPECT_DOUBLE_EQ(*figures.meanUs, 500.0);
}

// A reader on another thread while the worker writes: every exchange, summary and change it
// sees is whole (its fields agree) and in order.
TEST(HistoryReaders, SeeOnlyWholeEntriesWhileTheWorkerWrites) {
    History history;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> reads{0}, bad{0};
    std::jthread reader([&] {
        while (!done) {
            const auto exchanges = history.Exchanges();
            for (std::size_t k = 0; k < exchanges.size(); ++k) {
                // The delay is the exchange's second since the start, or lost on even seconds.
                const auto second =
                    std::chrono::duration_cast<std::chrono::seconds>(exchanges[k].at - kStart)
                        .count();
                const bool whole = second % 2 == 0 ? !exchanges[k].delayUs
                                                   : exchanges[k].delayUs == second % 30000;
                const bool ordered = k == 0 || exchanges[k].at > exchanges[k - 1].at;
                if (!whole || !ordered) ++bad;
            }
            std::array<History::Exchange, 100> newest;
            const std::size_t got = history.NewestExchanges(newest);
            for (std::size_t k = 0; k < got; ++k) {
                const auto second =
                    std::chrono::duration_cast<std::chrono::seconds>(newest[k].at - kStart).count();
                const bool whole =
                    second % 2 == 0 ? !newest[k].delayUs : newest[k].delayUs == second % 30000;
                if (!whole || (k > 0 && newest[k].at <= newest[k - 1].at)) ++bad;
            }
            for (const auto& m : history.Minutes())
                if (m.sent != 60 || m.lost != 30) ++bad;
            for (const auto& c : history.Changes())
                if (c.lostRequests != c.at.time_since_epoch() / 1s) ++bad;
            ++reads;
        }
    });
    // At least two hours of writes, and on until the reader has read a hundred times.
    for (int s = 0; s < 7200 || reads < 100; ++s) {
        history.RecordExchange(kStart + s * 1s,
                               s % 2 == 0 ? std::nullopt : std::optional<std::uint32_t>(s % 30000));
        if (s % 60 == 0)
            history.RecordChange({History::Change::Kind::Down, ProbeClock::WallTime(s * 1s),
                                  static_cast<std::uint32_t>(s)});
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_GE(reads, 100u);
}

}  // namespace
}  // namespace quorvex
