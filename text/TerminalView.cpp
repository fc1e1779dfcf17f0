#include "text/TerminalView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "i18n/ProbeStatus.h"
#include "i18n/Translation.h"
#include "manager/ProbeRow.h"
#include "manager/TimeStamp.h"
#include "text/Charset.h"
#include "text/OutputWriter.h"
#include "text/SafeText.h"
#include "text/SignalWatch.h"
#include "text/TerminalTable.h"

namespace quorvex {

namespace {

using Clock = std::chrono::steady_clock;

// ECMA-48 and xterm control sequences of the in-place redraw.
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kCursorHome = "\x1b[H";
constexpr std::string_view kEraseLine = "\x1b[K";   // to its end, from the cursor
constexpr std::string_view kEraseBelow = "\x1b[J";  // the rest of the screen
constexpr std::string_view kCancelSequence = "\x18";
constexpr std::string_view kTerminalLineEnd = "\r\n";  // whatever the terminal's ONLCR says

// The moves a row's notes show under the table: the latest, so a line per row at most says where
// its name went, beside a line on why it loses.
constexpr std::size_t kMovesShownHere = 1;

// Where nothing tells a terminal's size.
constexpr winsize kFallbackSize = {24, 80, 0, 0};

winsize TerminalSize(int fd) {
    winsize size = {};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return kFallbackSize;
    return size;
}

std::vector<std::string> TargetTexts(const DelayTimeMgr& manager) {
    std::vector<std::string> texts;
    texts.reserve(manager.probes.size());
    for (const auto& probe : manager.probes) texts.push_back(probe->hostText);
    return texts;
}

// How long the view waits for room for its last bytes (the final table, the terminal given back
// before a stop) when the reader has none: a reader that is only slow gets them; one that takes
// nothing holds the end up no longer.
constexpr auto kLastBytesWait = std::chrono::milliseconds(500);

// What the user reads about an output that failed: the descriptor, and the file it is when it is
// one, its name made safe for the terminal.
QString OutputName(int fd, Charset charset) {
    QString name =
        fd == STDOUT_FILENO
            ? QCoreApplication::translate("quorvex::TerminalView", "standard output")
            : QCoreApplication::translate("quorvex::TerminalView", "descriptor %1").arg(fd);
    std::array<char, 4096> path = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    if (length > 0 && static_cast<std::size_t>(length) < path.size() && path[0] == '/') {
        const SafeText safe = MakeSafeText(std::string_view(path.data(), length), charset);
        name += QStringLiteral(" (%1)").arg(QString::fromStdString(safe.bytes));
    }
    return name;
}

// The run: the loop, the frames it writes and the final table.
class ViewRun {
public:
    ViewRun(const DelayTimeMgr& manager, const TerminalViewOptions& options)
        : manager_(manager),
          options_(options),
          terminal_(::isatty(options.output) == 1),
          charset_(CharsetOfLocale()),
          table_(ColumnTitles(), TargetTexts(manager), charset_),
          writer_(options.output) {}

    int Run() {
        const Clock::time_point start = Clock::now();
        end_ = Clock::time_point::max();
        if (options_.duration) {
            const auto longest =
                std::chrono::duration_cast<std::chrono::milliseconds>(end_ - start);
            end_ = start + std::clamp(*options_.duration, std::chrono::milliseconds(0), longest);
        }
        // A terminal shows the table at once; a log gets its first table after a second.
        Clock::time_point nextRefresh = terminal_ ? start : start + kRefreshInterval;
        if (terminal_) size_ = TerminalSize(options_.output);
        while (!Ending()) {
            const Clock::time_point now = Clock::now();
            if (now >= end_) break;
            if (signals_.TakeStop()) {
                Suspend();
                if (terminal_) nextRefresh = Clock::now();
                continue;
            }
            const bool resized = signals_.TakeResize() && terminal_;
            if (resized) size_ = TerminalSize(options_.output);
            // A frame dropped for want of room is made again, with fresh figures, once there is.
            const bool roomAgain = dropped_ && !writer_.Pending();
            if (now >= nextRefresh || resized || roomAgain) {
                Refresh();
                while (nextRefresh <= now) nextRefresh += kRefreshInterval;
                continue;
            }
            pollfd waits[] = {{signals_.Fd(), POLLIN, 0},
                              {writer_.Pending() ? writer_.PollFd() : -1, POLLOUT, 0}};
            if (::poll(waits, 2, PollTimeout(std::min(end_, nextRefresh))) > 0) {
                if (waits[0].revents != 0) signals_.Drain();
                if (waits[1].revents != 0) writer_.WriteNow();
            }
        }
        const bool allAnswered = Finish();
        if (writer_.Failed()) {
            ReportFailure();
            return kOutputFailedStatus;
        }
        return allAnswered ? 0 : 1;
    }

private:
    bool Ending() const { return writer_.Failed() || signals_.EndRequests() > 0; }

    // Ctrl+Z: the terminal as the user had it while the process is stopped; the alternate screen
    // again, at the size it may have taken meanwhile, once it is continued.
    void Suspend() {
        if (terminal_) {
            writer_.Drop(/*begun=*/true);  // CAN ends a sequence the cut left half-written
            frame_.clear();
            AppendLeaveAlternateScreen();
            writer_.Append(frame_);
            writer_.WriteUntil(std::min(end_, Clock::now() + kLastBytesWait), signals_, 0);
        }
        if (Ending() || Clock::now() >= end_) return;  // Ctrl+C came too: end rather than stop
        signals_.StopProcess();
        if (terminal_) size_ = TerminalSize(options_.output);
    }

    // Back to the normal screen with the cursor shown, when on the alternate one; CAN first, as
    // it abandons any control sequence a cut-short frame left half-written.
    void AppendLeaveAlternateScreen() {
        if (!alternate_) return;
        frame_ += kCancelSequence;
        frame_ += kShowCursor;
        frame_ += kLeaveAlternateScreen;
        alternate_ = false;
    }

    // Takes every probe's figures into the table, with the history the first `historyRows` rows
    // show at `width`; true when every target has answered.
    bool ReadFigures(int width, std::size_t historyRows) {
        // One moment for every row: the probes' clock, which dates their histories.
        const ProbeClock::TimePoint now = manager_.Clock().Now();
        newest_.resize(table_.StripMarksAt(width));
        bool allAnswered = true;
        for (std::size_t row = 0; row < manager_.probes.size(); ++row) {
            const DelayTimeProbe& probe = *manager_.probes[row];
            const ProbeStatistics statistics = probe.Statistics();
            if (row < historyRows) {
                const ProbeHistory& history = probe.History();
                const std::size_t got = history.NewestExchanges(newest_);
                table_.SetFigures(row, statistics,
                                  history.RecentFigures(now, TerminalTable::kRecentSpan),
                                  std::span(newest_).first(got));
                table_.SetNotes(row, ProbeNoteLines(statistics, history, kMovesShownHere));
            } else {
                table_.SetFigures(row, statistics);  // a row the terminal has no line for
                table_.SetNotes(row, {});
            }
            allAnswered = allAnswered && statistics.answered;
        }
        return allAnswered;
    }

    // One table for the reader, dropped when the reader has no room yet for the one before.
    void Refresh() {
        if (terminal_) {
            ReadFigures(size_.ws_col, table_.RowsShownAt(size_.ws_row));
        } else {
            ReadFigures(0, table_.RowCount());
        }
        frame_.clear();
        const bool entering = terminal_ && !alternate_;
        if (entering) {
            // The alternate screen with the cursor hidden, with the first frame on it.
            frame_ += kEnterAlternateScreen;
            frame_ += kHideCursor;
        }
        if (terminal_) {
            frame_ += kCursorHome;
            table_.Render(frame_, {size_.ws_col, size_.ws_row, kEraseLine, kTerminalLineEnd,
                                   /*endLastLine=*/false});
            frame_ += kEraseBelow;
        } else {
            AppendTimeStamp();
            table_.Render(frame_, {});
        }
        dropped_ = !writer_.Offer(frame_);
        if (!dropped_ && entering) alternate_ = true;
    }

    // The final table, whatever ended the run, written as far as the output takes it within
    // kLastBytesWait; a second ending signal cuts it short. True when every target has
    // answered, as the table shows it.
    bool Finish() {
        const int tolerated = signals_.EndRequests();
        if (terminal_) size_ = TerminalSize(options_.output);
        const bool allAnswered = ReadFigures(terminal_ ? size_.ws_col : 0, table_.RowCount());
        frame_.clear();
        if (terminal_) {
            writer_.Drop(/*begun=*/true);  // leaving the alternate screen discards it anyway
            AppendLeaveAlternateScreen();
            table_.Render(frame_, {size_.ws_col, 0, {}, kTerminalLineEnd, true});
        } else {
            writer_.Drop(/*begun=*/false);  // a log's table, once begun, is finished first
            AppendTimeStamp();
            table_.Render(frame_, {});
        }
        writer_.Append(frame_);
        writer_.WriteUntil(Clock::now() + kLastBytesWait, signals_, tolerated);
        return allAnswered;
    }

    // One line on the errors descriptor: which output failed and why. Not for a closed pipe: its
    // reader left on purpose (`quorvex --text | head`), which the programs of a pipeline take in
    // silence (they die of SIGPIPE); the status still says it.
    void ReportFailure() {
        if (writer_.Error() == EPIPE) return;
        const QString text =
            QCoreApplication::translate("quorvex::TerminalView",
                                        "Quorvex cannot write its table to %1: %2.")
                .arg(OutputName(options_.output, charset_),
                     QString::fromLocal8Bit(std::generic_category().message(writer_.Error())));
        OutputWriter errors(options_.errors);
        errors.Append(text.toLocal8Bit().toStdString() + "\n");
        errors.WriteUntil(Clock::now() + kLastBytesWait, signals_, signals_.EndRequests());
    }

    void AppendTimeStamp() {
        frame_ += LocalTimeStamp(std::time(nullptr));
        frame_ += '\n';
    }

    const DelayTimeMgr& manager_;
    const TerminalViewOptions& options_;
    const bool terminal_;
    const Charset charset_;
    SignalWatch signals_;
    TerminalTable table_;
    OutputWriter writer_;
    Clock::time_point end_;
    winsize size_ = kFallbackSize;
    bool alternate_ = false;  // the terminal shows the alternate screen
    bool dropped_ = false;    // the last frame found no room
    std::string frame_;       // the bytes of one refresh, its capacity kept from one to the next
    std::vector<ProbeHistory::Exchange> newest_;  // a row's newest exchanges, kept likewise
};

}  // namespace

int RunTerminalView(const DelayTimeMgr& manager, const TerminalViewOptions& options) {
    return ViewRun(manager, options).Run();
}

}  // namespace quorvex
