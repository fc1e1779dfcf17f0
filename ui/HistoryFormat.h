// How the history window writes what it shows: delays to the microsecond, loss shares, lengths
// of time, wall-clock times in local time, the outages a probe's changes tell of, and the target
// in a title. Plain functions, so the tests check them without a window.
//
//   ProbeHistory::Changes (down, up, oldest first) -> OutagesOf -> newest first, the last one
//   ongoing while the target is down -> FormatWallTime / FormatLength per row
#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "probe/ProbeClock.h"
#include "probe/ProbeHistory.h"

namespace quorvex {

// A delay in milliseconds to the microsecond: "0.312 ms", "1234.500 ms"; "–" for none.
QString FormatDelayUs(std::optional<double> delayUs);

// A share of lost requests with one decimal: "0.0%", "16.7%"; "–" for none.
QString FormatLossPercent(std::optional<double> percent);

// A length of time, in the installed language: "25.0 s" below a minute, "3 min 05 s" below an
// hour, "2 h 07 min" from there on. A negative length counts as 0.
QString FormatLength(std::chrono::microseconds length);

// A wall-clock time in the local time zone, to the second: "2026-12-13 08:00:02".
QString FormatWallTime(ProbeClock::WallTime at);

// Milliseconds since the epoch, the unit the plot's time axis counts in.
std::int64_t WallMs(ProbeClock::WallTime at);

// One time the target stopped answering.
struct Outage {
    ProbeClock::WallTime start;               // the first lost request (or failed lookup)
    std::optional<ProbeClock::WallTime> end;  // the reply that ended it; none: ongoing
    // How long it lasted, or has lasted by `now` while it goes on.
    std::chrono::microseconds LengthAt(ProbeClock::WallTime now) const;
};

// The outages `changes` (oldest first, as ProbeHistory::Changes gives them) tell of, newest
// first. A change to up whose change to down is no longer kept starts no row: its start is
// unknown.
std::vector<Outage> OutagesOf(const std::vector<ProbeHistory::Change>& changes);

// The target as written in the list, made fit for a window title: as ShownText writes it (a
// control character below U+0080 or a byte that is not part of well-formed UTF-8 as \xHH, a C1
// control as \u{HHHH}, the backslash as \\), and beyond that format characters (bidirectional
// overrides, zero-width joiners), line and paragraph separators, private-use and unassigned
// code points as \u{HHHH}; longer than `maxCharacters`, its middle is cut out for "…".
QString TitleText(const std::string& hostText, int maxCharacters = 60);

}  // namespace quorvex
