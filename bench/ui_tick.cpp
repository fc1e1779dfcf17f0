// The window's refresh cost: a CQuorvexDlg over a probe manager with N loopback targets on Qt's
// offscreen platform. Times one refresh tick (Refresh: read every probe, format, rewrite the
// model) and one paint of the visible rows, repeatedly, while the probes run; then lets the
// real 1 s timer drive the window and measures the UI thread's CPU time per second. The sockets
// are opened in a client namespace on the kind asked for (ClientNetwork.h) and handed to the
// window's manager, as the program hands over the sockets it opens before Qt loads.
//
// --history H opens the history windows of the first H rows (10-minute range) before the
// measurement, so the tick is timed beside them and the CPU share includes their own refreshes;
// it adds the time of one history window's refresh and paint. --warmup S lets the probes run S
// seconds first (1.5 by default): 600 fills a history window's 10 minutes of exchanges.
//
// Usage: ui_tick --rows N [--kind datagram|raw] [--ticks K] [--seconds S] [--history H]
//                [--warmup S] [--header yes]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchTargets.h"
#include "bench/ClientNetwork.h"
#include "bench/Options.h"
#include "bench/ProcessStats.h"
#include "bench/Spread.h"
#include "manager/DelayTimeMgr.h"
#include "tests/support/TempDir.h"
#include "ui/CQuorvexDlg.h"
#include "ui/HistoryPlot.h"
#include "ui/HistoryWindow.h"

namespace {

template <typename F>
double TimeMs(F&& f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs the event loop for `seconds`, so timers fire and pending paints happen.
void RunEvents(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = quorvex::bench::ParseOptions(argc, argv,
                                                     {{"--rows", "1000"},
                                                      {"--kind", "datagram"},
                                                      {"--ticks", "50"},
                                                      {"--seconds", "10"},
                                                      {"--history", "0"},
                                                      {"--warmup", "1.5"},
                                                      {"--header", "no"}},
                                                     "ui_tick");
    if (!parsed) return 2;
    auto opt = *parsed;
    const std::size_t rows = std::stoul(opt["--rows"]);
    const int ticks = std::max(1, std::stoi(opt["--ticks"]));
    const double seconds = std::stod(opt["--seconds"]);
    const std::size_t histories = std::min<std::size_t>(std::stoul(opt["--history"]), rows);
    const double warmup = std::stod(opt["--warmup"]);
    const auto kind = quorvex::bench::ParseSocketKind(opt["--kind"]);
    if (!kind) {
        std::fprintf(stderr, "ui_tick: --kind datagram or raw\n");
        return 2;
    }
    if (!quorvex::bench::EnoughDescriptorsFor(rows, "ui_tick")) return 3;
    const auto client = quorvex::bench::ClientNetwork::CreateOrSay(*kind, "ui_tick");
    if (!client) return 1;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The window's manager over the targets of config.ini, their sockets opened in the client.
    quorvex::test::TempDir dir;
    dir.Write("config.ini",
              quorvex::bench::TargetListText(quorvex::bench::LoopbackTargets(rows, 3)));
    quorvex::ProbeTargets targets;
    client->Run([&] { targets = quorvex::OpenProbeTargets(dir / "config.ini"); });
    quorvex::DelayTimeMgr manager(std::move(targets));

    int status = 0;
    {
        quorvex::CQuorvexDlg window(manager);
        const double initMs = TimeMs([&] { window.OnInitDialog(); });
        window.show();
        RunEvents(warmup);  // replies in, first paint done
        std::vector<quorvex::HistoryWindow*> historyWindows;
        for (std::size_t row = 0; row < histories; ++row)
            historyWindows.push_back(window.OpenHistory(static_cast<int>(row)));
        QApplication::processEvents();

        std::vector<double> tickMs, paintMs, historyMs;
        QWidget* viewport = window.Table()->viewport();
        for (int i = 0; i < ticks; ++i) {
            tickMs.push_back(TimeMs([&] { window.Refresh(); }));
            paintMs.push_back(TimeMs([&] { viewport->repaint(); }));
            if (!historyWindows.empty())
                historyMs.push_back(TimeMs([&] {
                    historyWindows[0]->Refresh();
                    historyWindows[0]->repaint();
                }));
            QApplication::processEvents();
        }
        const quorvex::bench::Spread tick = quorvex::bench::SpreadOf(tickMs),
                                     paint = quorvex::bench::SpreadOf(paintMs);

        // The real timer drives the refresh; every tick's repaint happens in the event loop.
        const double cpuFrom = quorvex::bench::ThreadCpuSeconds();
        const auto wallFrom = std::chrono::steady_clock::now();
        RunEvents(seconds);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
        const double share = (quorvex::bench::ThreadCpuSeconds() - cpuFrom) / wall;

        const auto chosen = manager.SocketKind();
        if (opt["--header"] == "yes")
            std::printf("%-9s %7s %9s %10s %10s %10s %10s %12s %7s%s\n", "kind", "rows", "init ms",
                        "tick med", "tick p95", "paint med", "paint p95", "UI CPU %/s", "ticks",
                        histories > 0 ? "    hist  hist med  hist p95  points" : "");
        std::printf("%-9s %7d %9.1f %10.3f %10.3f %10.3f %10.3f %12.3f %7d",
                    std::string(quorvex::SocketKindName(chosen)).c_str(),
                    window.Table()->model()->rowCount(), initMs, tick.median, tick.p95,
                    paint.median, paint.p95, 100.0 * share, ticks);
        if (histories > 0) {
            // The history window's refresh and paint, and how many exchanges it drew.
            const quorvex::bench::Spread history = quorvex::bench::SpreadOf(historyMs);
            std::printf(" %7zu %9.3f %9.3f %7zu", histories, history.median, history.p95,
                        historyWindows[0]->Plot()->Data().points.size());
        }
        std::printf("\n");
        if (static_cast<std::size_t>(window.Table()->model()->rowCount()) != rows) status = 1;
        if (const std::string wrong = client->KindMismatch(chosen); !wrong.empty()) {
            std::fprintf(stderr, "ui_tick: %s\n", wrong.c_str());
            status = 1;
        }
    }
    manager.Stop();
    return status;
}
