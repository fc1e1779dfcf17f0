// The terminal view: the probe table without a display, for `quorvex --text`.
//
//   probes (Statistics(), and History() of the rows shown) -> TerminalTable -> once a second:
//     a terminal:  redrawn in place on the alternate screen, as wide as the terminal (TIOCGWINSZ,
//                  followed at once on SIGWINCH) and as tall (rows beyond it are counted)
//     else:        a time stamp line and the whole table as plain lines, for a log
//   -> the duration runs out, or SIGINT/SIGTERM/SIGHUP, or the output fails: the final table,
//      printed normally (on a terminal after leaving the alternate screen, so it stays in the
//      scroll-back), and the exit status
//
// Writes never wait (OutputWriter): a table the reader has no room for is dropped and made again
// once there is room, and the final table gets what the output takes within half a second, so
// a reader that takes nothing holds up neither the duration nor a signal's end.
//
// The alternate screen rather than clearing the normal one: a table taller than the terminal
// scrolls, and on the normal screen every redraw would push a copy into the scroll-back; the
// alternate screen has none, and leaving it gives the user's terminal back as it was, with only
// the final table added. QtCore at most: it runs on a server without a display.
#pragma once

#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "manager/DelayTimeMgr.h"

namespace quorvex {

// The exit status when the output failed: an input/output error, as sysexits(3) has it.
inline constexpr int kOutputFailedStatus = EX_IOERR;

struct TerminalViewOptions {
    int output = STDOUT_FILENO;                         // the table goes here
    std::optional<std::chrono::milliseconds> duration;  // end after this long; else on a signal
    int errors = STDERR_FILENO;                         // where a failed output is said
};

// Shows `manager`'s probes (built and started by the caller) as a table once a second, with the
// column titles of the installed translation (ColumnTitles), the probes' precise figures, the
// loss of their last minute and a strip of their newest exchanges (TerminalTable.h), until the
// duration is up, SIGINT, SIGTERM or SIGHUP arrives (handlers of its own for the run, the previous
// ones restored after; a signal ends it at once) or the output fails (SIGPIPE is ignored for the
// run). Prints the final table at the end, unless the output failed. Returns the exit status:
// kOutputFailedStatus when the output failed (said in one line on `options.errors`, except for a
// closed pipe: its reader left on purpose), else 0 when every target answered at least once
// (ProbeStatistics::answered, read with the final table's figures), 1 when some never did; 0 for an
// empty list. An output that is still blocked at the end is no failure. The translation is whatever
// the caller installed (a QCoreApplication and i18n's start-up function); the locale decides
// between UTF-8 and ASCII output (CharsetOfLocale). Throws SignalPipeError when its signal pipe
// cannot be made.
int RunTerminalView(const DelayTimeMgr& manager, const TerminalViewOptions& options);

}  // namespace quorvex
