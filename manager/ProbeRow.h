// How one row shows a probe's figures: the one place that decides how a figure is written, for
// the window, the terminal view and anything else that shows the table.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "probe/ProbeStatistics.h"

namespace quorvex {

// Every view rewrites its rows this often.
inline constexpr std::chrono::seconds kRefreshInterval{1};

// Columns 1 to 5: average, current, largest, smallest delay ("%d ms") and loss ("%d%%"). The
// average drops the remainder and is 0 before the first reply; a smallest delay above 9999 ms
// (still the initial 99999) shows as 0.
std::array<std::string, 5> FormatStatistics(const ProbeStatistics& statistics);

}  // namespace quorvex
