#include "text/TerminalView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "i18n/Translation.h"
#include "manager/ProbeRow.h"
#include "text/Charset.h"
#include "text/OutputWriter.h"
#include "text/SignalWatch.h"
#include "text/TerminalTable.h"
#include "text/TimeStamp.h"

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

// Takes every probe's statistics into the table; true when every target has answered.
bool ReadFigures(const DelayTimeMgr& manager, TerminalTable& table) {
    bool allAnswered = true;
    for (std::size_t row = 0; row < manager.probes.size(); ++row) {
        const ProbeStatistics statistics = manager.probes[row]->Statistics();
        table.SetFigures(row, statistics);
        allAnswered = allAnswered && statistics.answered;
    }
    return allAnswered;
}

// Milliseconds from now until `when`, rounded up so a wake-up is never early; 0 when past.
int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The run: the loop, the frames it writes and the final table.
class ViewRun {
public:
    ViewRun(const DelayTimeMgr& manager, const TerminalViewOptions& options)
        : manager_(manager),
          options_(options),
          terminal_(::isatty(options.output) == 1),
          table_(ColumnTitles(), TargetTexts(manager), CharsetOfLocale()),
          writer_(options.output, signals_) {}

    int Run() {
        const Clock::time_point start = Clock::now();
        Clock::time_point end = Clock::time_point::max();
        if (options_.duration) {
            const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
            end = start + std::clamp(*options_.duration, std::chrono::milliseconds(0), longest);
        }
        // A terminal shows the table at once; a log gets its first table after a second.
        Clock::time_point nextRefresh = terminal_ ? start : start + kRefreshInterval;
        if (terminal_) EnterAlternateScreen();
        while (!Ending()) {
            const Clock::time_point now = Clock::now();
            if (now >= end) break;
            if (signals_.TakeStop()) {
                Suspend();
                if (terminal_) nextRefresh = Clock::now();
                continue;
            }
            const bool resized = signals_.TakeResize() && terminal_;
            if (resized) size_ = TerminalSize(options_.output);
            if (now >= nextRefresh || resized) {
                Refresh();
                while (nextRefresh <= now) nextRefresh += kRefreshInterval;
                continue;
            }
            pollfd wake = {signals_.Fd(), POLLIN, 0};
            if (::poll(&wake, 1, MillisecondsUntil(std::min(end, nextRefresh))) > 0)
                signals_.Drain();
        }
        return Finish() ? 0 : 1;
    }

private:
    bool Ending() const { return writer_.Gone() || signals_.EndRequests() > 0; }

    // Writes `bytes` unless the view is ending.
    void Send(std::string_view bytes) { writer_.Write(bytes, 0); }

    // Ctrl+Z: the terminal as the user had it while the process is stopped; the alternate screen
    // again, at the size it may have taken meanwhile, once it is continued.
    void Suspend() {
        if (terminal_) {
            frame_.clear();
            AppendLeaveAlternateScreen();
            Send(frame_);
        }
        if (Ending()) return;  // Ctrl+C came too: end rather than stop
        signals_.StopProcess();
        if (terminal_ && !Ending()) EnterAlternateScreen();
    }

    // Takes the terminal's size and switches to the alternate screen with the cursor hidden.
    void EnterAlternateScreen() {
        size_ = TerminalSize(options_.output);
        frame_.assign(kEnterAlternateScreen);
        frame_ += kHideCursor;
        alternate_ = writer_.Write(frame_, 0) == OutputWriter::Result::Written;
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

    void Refresh() {
        ReadFigures(manager_, table_);
        frame_.clear();
        if (terminal_) {
            frame_ += kCursorHome;
            table_.Render(frame_, {size_.ws_col, size_.ws_row, kEraseLine, kTerminalLineEnd,
                                   /*endLastLine=*/false});
            frame_ += kEraseBelow;
        } else {
            AppendTimeStamp();
            table_.Render(frame_, {});
        }
        Send(frame_);
    }

    // The final table, whatever ended the run; a second ending signal cuts it short. True when
    // every target has answered, as the table shows it.
    bool Finish() {
        const int tolerated = signals_.EndRequests();
        const bool allAnswered = ReadFigures(manager_, table_);
        frame_.clear();
        if (terminal_) {
            AppendLeaveAlternateScreen();
            size_ = TerminalSize(options_.output);
            table_.Render(frame_, {size_.ws_col, 0, {}, kTerminalLineEnd, true});
        } else {
            AppendTimeStamp();
            table_.Render(frame_, {});
        }
        writer_.Write(frame_, tolerated);
        return allAnswered;
    }

    void AppendTimeStamp() {
        frame_ += LocalTimeStamp(std::time(nullptr));
        frame_ += '\n';
    }

    const DelayTimeMgr& manager_;
    const TerminalViewOptions& options_;
    const bool terminal_;
    SignalWatch signals_;
    TerminalTable table_;
    OutputWriter writer_;
    winsize size_ = kFallbackSize;
    bool alternate_ = false;  // the terminal shows the alternate screen
    std::string frame_;       // the bytes of one refresh, its capacity kept from one to the next
};

}  // namespace

int RunTerminalView(const DelayTimeMgr& manager, const TerminalViewOptions& options) {
    return ViewRun(manager, options).Run();
}

}  // namespace quorvex
