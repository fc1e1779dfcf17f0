// How the terminal view writes a row's figures: delays from the probe's microseconds, so a host
// on the LAN reads "0.312 ms" where the window's whole milliseconds say "0 ms", and the loss over
// the last minute beside the loss of the whole run.
//
//   ProbeStatistics (MeanUs, lastDelayUs, maxDelayUs, minDelayUs) -> DelayText each -> columns 1-4
//   ProbeStatistics::LossPercent(), written as the window writes it              -> column 5
//   ProbeHistory::Recent of the last minute -> RecentLossText                    -> its column
//
// Delays keep three significant digits, and the microsecond as their finest step: "0.312 ms",
// "4.07 ms", "12.4 ms", "215 ms", "5000 ms". One unit down the column keeps the rows comparable
// at a glance, and three digits are what the kernel's time stamps and a LAN's jitter make
// meaningful. The decimal point is "." whatever the locale, so a log reads the same everywhere.
// A figure there is none of yet (no recorded reply, no request in the last minute) is "-",
// never a "0 ms" that would read as an instant answer.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "probe/ProbeHistory.h"
#include "probe/ProbeStatistics.h"

namespace quorvex {

// What a column shows when there is no figure.
inline constexpr std::string_view kNoFigure = "-";

// `us` microseconds as "N ms" with three significant digits, to the microsecond at most.
std::string DelayText(double us);

// Columns 1 to 5: average, current, largest and smallest delay (DelayText, or kNoFigure before the
// first recorded reply) and the loss of the whole run, "N%" as the window writes it.
std::array<std::string, 5> PreciseFigures(const ProbeStatistics& statistics);

// The loss among the requests of a recent span, in whole percent, truncated as the window's loss
// is, except that a single lost request shows as 1%: "0%" says that none was lost. kNoFigure when
// none was sent.
std::string RecentLossText(const ProbeHistory::Recent& recent);

}  // namespace quorvex
