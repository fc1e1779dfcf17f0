// Shows the main window and one target's history window over a simulated network that has run
// for a day, for screenshots (scripts/screenshot-history.sh), in the language of the locale
// (LANG). The target answers after about 18 ms, more by day than by night, with a spike now and
// then, loses about one request in a hundred, and was down twice: for 3 minutes 2 hours ago and
// for 40 s half an hour ago. Time goes on at the pace of the real clock while the windows show.
//
// Usage: history_demo [--range 10m|3h|24h] [--grab FILE]
//   prints "shown 0x<window id>" once the history window is on screen; ends when it is closed.
//   --grab: saves the history window as drawn into FILE instead, and ends (any platform).
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "i18n/Translation.h"
#include "tests/support/SimulatedNetwork.h"
#include "ui/ApplicationIcon.h"
#include "ui/CQuorvexDlg.h"
#include "ui/HistoryWindow.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunFor = 25h;
constexpr const char* kTarget = "198.51.100.7";

// A reproducible pseudo-random number in [0, 1) for request `index` (splitmix64).
double Noise(std::uint64_t index) {
    std::uint64_t z = index * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
}

quorvex::test::Script DemoHost(quorvex::ProbeClock::TimePoint start) {
    return [start](const quorvex::test::SeenRequest& request, std::size_t index) {
        const double hours =
            std::chrono::duration<double, std::ratio<3600>>(request.at - start).count();
        const double untilEnd =
            std::chrono::duration<double, std::ratio<3600>>(kRunFor).count() - hours;
        // The two outages, counted back from the end of the run.
        if ((untilEnd < 2.0 && untilEnd > 2.0 - 3.0 / 60) ||
            (untilEnd < 0.5 && untilEnd > 0.5 - 40.0 / 3600))
            return std::vector<quorvex::test::Answer>{};
        if (Noise(index * 3 + 1) < 0.01) return std::vector<quorvex::test::Answer>{};
        // Busier by day: up to 6 ms more around the afternoon of the run's day.
        const double daily = 3.0 + 3.0 * std::sin((hours - 8.0) / 24.0 * 2 * M_PI);
        double ms = 16.0 + daily + 4.0 * Noise(index * 3) * Noise(index * 3 + 2);
        if (Noise(index * 7 + 5) < 0.0008) ms += 15.0 + 25.0 * Noise(index * 11);
        quorvex::test::Answer answer;
        answer.delay = std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
        return std::vector<quorvex::test::Answer>{answer};
    };
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quorvex::InstallTranslation(QLocale());
    QApplication::setWindowIcon(quorvex::ApplicationIcon());

    auto range = quorvex::HistoryWindow::Range::ThreeHours;
    const char* grab = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--range") == 0) {
            const std::string value = argv[i + 1];
            range = value == "10m"   ? quorvex::HistoryWindow::Range::TenMinutes
                    : value == "24h" ? quorvex::HistoryWindow::Range::Day
                                     : quorvex::HistoryWindow::Range::ThreeHours;
        } else if (std::strcmp(argv[i], "--grab") == 0) {
            grab = argv[i + 1];
        }
    }

    quorvex::test::SimulatedNetwork net;
    net.AddHost(kTarget, DemoHost(net.Now()));
    net.AddHost("192.0.2.1", quorvex::test::AnswerAfter(1200us));
    auto manager = quorvex::test::SimulatedManager(net, {"192.0.2.1", kTarget, "192.0.2.9"});
    {
        quorvex::CQuorvexDlg window(*manager);
        window.OnInitDialog();
        net.Advance(kRunFor);
        window.Refresh();
        window.show();

        quorvex::HistoryWindow* history = window.OpenHistory(1);
        history->SetRange(range);
        history->resize(history->sizeHint().expandedTo(QSize(880, 600)));
        if (grab) {
            history->Refresh();
            const bool saved = history->grab().save(QString::fromLocal8Bit(grab));
            std::printf("%s %s\n", saved ? "saved" : "could not save", grab);
            manager->Stop();
            return saved ? 0 : 1;
        }
        // The simulated clock keeps pace with the real one.
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] { net.Advance(100ms); });
        clock.start(100);
        QTimer::singleShot(500, history, [history] {
            std::printf("shown 0x%llx\n", static_cast<unsigned long long>(history->winId()));
            std::fflush(stdout);
        });
        QObject::connect(history, &QObject::destroyed, &app, &QApplication::quit);
        QApplication::exec();
    }
    manager->Stop();
    return 0;
}
