// How the terminal view writes a row's figures and marks: delays to three significant digits (a
// LAN's 0.3 ms never reads "0 ms"), "-" where there is no figure yet, the last minute's loss
// that shows a single lost request, and the strip's logarithmic levels.
#include <gtest/gtest.h>

#include <string>

#include "manager/ProbeRow.h"
#include "tests/support/Figures.h"
#include "text/HistoryStrip.h"
#include "text/PreciseFigures.h"

namespace quorvex {
namespace {

using test::Recorded;

TEST(DelayText, KeepsThreeSignificantDigitsDownToTheMicrosecond) {
    const struct {
        double us;
        const char* text;
    } cases[] = {
        {0, "0.000 ms"},      {1, "0.001 ms"},        {41.6, "0.042 ms"},  {312, "0.312 ms"},
        {999.4, "0.999 ms"},  {999.6, "1.00 ms"},  // rounds up a digit
        {4070, "4.07 ms"},    {9994.9, "9.99 ms"},    {9995, "10.0 ms"},   {12'449, "12.4 ms"},
        {99'949, "99.9 ms"},  {99'950, "100 ms"},     {215'000, "215 ms"}, {999'499, "999 ms"},
        {999'500, "1000 ms"}, {5'000'000, "5000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(DelayText(c.us), c.text);
    }
}

TEST(PreciseFigures, ShowTheMicrosecondsTheWindowRoundsAwayAndNoFigureBeforeOne) {
    ProbeStatistics firstReplyOnly;  // answered, but request 1's reply is never recorded
    firstReplyOnly.answered = true;
    firstReplyOnly.sentCount = 2;
    const struct {
        const char* name;
        ProbeStatistics statistics;
        std::array<std::string, 5> texts;
    } cases[] = {
        {"lan_host",
         Recorded(3, 937, 305, 320, 312, 0),
         {"0.312 ms", "0.305 ms", "0.320 ms", "0.312 ms", "0%"}},
        {"wan_host_with_a_loss",
         Recorded(3, 60'600, 20'000, 21'000, 19'000, 1),
         {"20.2 ms", "20.0 ms", "21.0 ms", "19.0 ms", "25%"}},
        {"reply_at_the_timeout",
         Recorded(1, 5'000'000, 5'000'000, 5'000'000, 5'000'000, 0),
         {"5000 ms", "5000 ms", "5000 ms", "5000 ms", "0%"}},
        {"nothing_yet", ProbeStatistics{}, {"-", "-", "-", "-", "0%"}},
        {"first_reply_only", firstReplyOnly, {"-", "-", "-", "-", "0%"}},
        {"every_request_lost",
         Recorded(0, 0, 0, 0, ProbeStatistics::kNoDelayYetUs, 7),
         {"-", "-", "-", "-", "100%"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreciseFigures(c.statistics), c.texts);
        // The window keeps its whole milliseconds, and its loss is the same text.
        EXPECT_EQ(FormatStatistics(c.statistics)[4], c.texts[4]);
    }
    EXPECT_EQ(FormatStatistics(cases[0].statistics)[0], "0 ms") << "the window's cell";
}

TEST(RecentLossText, SaysNoneOnlyWhenNoneWasLost) {
    const struct {
        std::uint32_t sent, lost;
        const char* text;
    } cases[] = {
        {0, 0, "-"},     // nothing sent in the span
        {120, 0, "0%"},  // a minute of a LAN host
        {120, 1, "1%"},  // 0.8 %, never "0%"
        {4, 1, "25%"},   // one in four
        {3, 2, "66%"},   // truncated, as the window's loss
        {200, 199, "99%"}, {3, 3, "100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " of " + std::to_string(c.sent));
        EXPECT_EQ(RecentLossText({c.sent, c.lost, std::nullopt}), c.text);
    }
}

// A factor of 4 between levels from 0.1 ms: loopback, LAN, Wi-Fi, region, continent, the far
// side of the world each on a level of their own.
TEST(HistoryStripLevel, RisesByAFactorOfFourFromATenthOfAMillisecond) {
    const struct {
        std::uint32_t us;
        int level;
    } cases[] = {
        {0, 0},
        {40, 0},
        {100, 0},
        {101, 1},
        {300, 1},
        {400, 1},
        {401, 2},
        {1600, 2},
        {1601, 3},
        {6400, 3},
        {6401, 4},
        {25'600, 4},
        {25'601, 5},
        {102'400, 5},
        {102'401, 6},
        {409'600, 6},
        {409'601, 7},
        {5'000'000, 7},
        {4'000'000'000u, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(HistoryStrip::LevelOf(c.us), c.level);
    }
}

}  // namespace
}  // namespace quorvex
