// Lines on where a probe stands, for a row whose figures alone would not tell: a name still being
// looked up, one whose lookup failed, requests that go nowhere and why (no route, no IPv6 here, a
// zone that names no interface; the row then reads 100 % loss, like a host that is down), and the
// times its name moved to another address. The window's tooltip and the terminal view show them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>

#include "probe/ProbeClock.h"
#include "probe/ProbeHistory.h"
#include "probe/ProbeStatistics.h"

namespace quorvex {

// In the installed language; empty while the probe simply probes (or has not started).
QString ProbeStatusText(const ProbeStatistics& statistics);

// Why requests go nowhere (ProbeStatistics::problem, an errno), in the installed language; empty
// when nothing is known. The address they go to tells a missing IPv6 route from an IPv4 one.
QString ProbeProblemText(const ProbeStatistics& statistics);

// A move, dated in the local time zone: "moved at 2026-12-13 08:00:02: 2001:db8::1 -> 2001:db8::2".
QString ProbeMoveText(const ProbeHistory::Move& move);

// A wall-clock time in the local time zone, to the second: "2026-12-13 08:00:02".
QString LocalWallTimeText(ProbeClock::WallTime at);

// The moves a row's note lists at most, newest first.
inline constexpr std::size_t kMovesShown = 3;

// The lines a row's note holds: its status (ProbeStatusText) when there is one, then its newest
// moves (at most `moves`), newest first. Reads the history's moves only when there are any, so
// 10 000 rows a second cost one atomic load each.
QStringList ProbeNoteLines(const ProbeStatistics& statistics, const ProbeHistory& history,
                           std::size_t moves = kMovesShown);

}  // namespace quorvex
