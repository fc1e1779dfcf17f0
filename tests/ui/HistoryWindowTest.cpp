// The history window on Qt's offscreen platform, over probes of a simulated network on a clock
// the test drives: how it opens from the main window and closes with it, what it shows of a
// target (lost requests, outages, figures to the microsecond), the range choice, both
// languages, what assistive tools see, and its refresh beside 10 000 running targets. Its
// formatting functions are checked on their own first.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "manager/DelayTimeMgr.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/RecordingDesktopServices.h"
#include "ui/CQuorvexDlg.h"
#include "ui/HistoryFormat.h"
#include "ui/HistoryPlot.h"
#include "ui/HistoryWindow.h"

namespace quorvex {
namespace {

using test::ScopedTimeZone;

using namespace std::chrono_literals;
using Change = ProbeHistory::Change;
using Figure = HistoryWindow::Figure;
using Range = HistoryWindow::Range;

// Eight hours east of UTC, without summer time: the simulated clock's start, 2026-12-13
// 00:00:00 UTC, reads 08:00:00 here.
constexpr const char* kEastOfUtc = "QVT-8";

ProbeClock::WallTime At(std::int64_t secondsSinceEpoch, std::int64_t us = 0) {
    return ProbeClock::WallTime(std::chrono::seconds(secondsSinceEpoch) +
                                std::chrono::microseconds(us));
}

// 2026-12-13 00:00:00 UTC, where the simulated clock starts.
constexpr std::int64_t kSimulationStart = 1'797'120'000;

// --- The formatting functions -------------------------------------------------------------

TEST(HistoryFormat, DelaysAndLossShowToTheMicrosecondAndTheTenth) {
    const struct {
        const char* name;
        QString shown, expected;
    } cases[] = {
        {"below a millisecond", FormatDelayUs(312.0), "0.312 ms"},
        {"a fraction of a microsecond rounds", FormatDelayUs(1234.5678), "1.235 ms"},
        {"zero", FormatDelayUs(0.0), "0.000 ms"},
        {"seconds", FormatDelayUs(4'999'999.0), "4999.999 ms"},
        {"no delay", FormatDelayUs(std::nullopt), "\u2013"},
        {"no loss", FormatLossPercent(0.0), "0.0%"},
        {"a sixth", FormatLossPercent(100.0 / 6), "16.7%"},
        {"all", FormatLossPercent(100.0), "100.0%"},
        {"no requests", FormatLossPercent(std::nullopt), "\u2013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown.toStdString(), c.expected.toStdString());
    }
}

TEST(HistoryFormat, LengthsChangeUnitAtAMinuteAndAnHour) {
    const struct {
        const char* name;
        std::chrono::microseconds length;
        const char* english;
        const char* chinese;
    } cases[] = {
        {"zero", 0us, "0.0 s", "0.0 秒"},
        {"negative counts as zero", -5s, "0.0 s", "0.0 秒"},
        {"tenths", 25'001'234us, "25.0 s", "25.0 秒"},
        {"rounds to the tenth", 2'950'000us, "3.0 s", "3.0 秒"},
        {"just below a minute rounds up into minutes", 59'960'000us, "1 min 00 s", "1 分 00 秒"},
        {"minutes and seconds", 185s, "3 min 05 s", "3 分 05 秒"},
        {"an hour", 1h, "1 h 00 min", "1 小时 00 分"},
        {"hours and minutes, seconds dropped", 2h + 7min + 59s, "2 h 07 min", "2 小时 07 分"},
        {"days in hours", 49h, "49 h 00 min", "49 小时 00 分"},
    };
    for (const char* locale : {"en_US", "zh_CN"}) {
        test::ScopedLanguage language(locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << locale << ": " << c.name);
            EXPECT_EQ(FormatLength(c.length).toStdString(),
                      std::string(locale) == "en_US" ? c.english : c.chinese);
        }
    }
}

TEST(HistoryFormat, WallTimesShowInTheLocalTimeZone) {
    const struct {
        const char* tz;
        const char* expected;
    } cases[] = {
        {"UTC0", "2026-12-13 00:00:05"},
        {kEastOfUtc, "2026-12-13 08:00:05"},
        {"QVT+5", "2026-12-12 19:00:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTimeZone zone(c.tz);
        EXPECT_EQ(FormatWallTime(At(kSimulationStart + 5, 999'999)).toStdString(), c.expected);
    }
}

// Changes as ProbeHistory keeps them, oldest first, and the outage rows they make.
TEST(HistoryFormat, OutagesPairEachDownWithItsUpNewestFirst) {
    const auto down = [](std::int64_t s) { return Change{Change::Kind::Down, At(s), 0}; };
    const auto up = [](std::int64_t s) { return Change{Change::Kind::Up, At(s), 3}; };
    struct Row {
        std::int64_t start;
        std::optional<std::int64_t> end;
    };
    const struct {
        const char* name;
        std::vector<Change> changes;
        std::vector<Row> rows;
    } cases[] = {
        {"none", {}, {}},
        {"one that ended", {down(10), up(25)}, {{10, 25}}},
        {"one that goes on", {down(10)}, {{10, std::nullopt}}},
        {"newest first, the last ongoing",
         {down(10), up(25), down(40), up(41), down(90)},
         {{90, std::nullopt}, {40, 41}, {10, 25}}},
        // The ring keeps the last 100 changes: its oldest may be the end of an outage whose
        // start is gone.
        {"an up whose down is no longer kept", {up(5), down(10), up(25)}, {{10, 25}}},
        {"two ups in a row", {down(10), up(25), up(30)}, {{10, 25}}},
        {"two downs in a row: the later one counts", {down(10), down(20), up(25)}, {{20, 25}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Outage> outages = OutagesOf(c.changes);
        ASSERT_EQ(outages.size(), c.rows.size());
        for (std::size_t i = 0; i < outages.size(); ++i) {
            EXPECT_EQ(outages[i].start, At(c.rows[i].start));
            EXPECT_EQ(outages[i].end,
                      c.rows[i].end ? std::optional(At(*c.rows[i].end)) : std::nullopt);
        }
    }
    // An ongoing outage's length runs to now.
    EXPECT_EQ(OutagesOf({down(10)})[0].LengthAt(At(70)), 60s);
    EXPECT_EQ(OutagesOf({down(10), up(25)})[0].LengthAt(At(70)), 15s);
}

TEST(HistoryFormat, TitlesEscapeWhatAWindowManagerWouldActOnAndCutTheMiddle) {
    const struct {
        const char* name;
        std::string target;
        std::string title;
    } cases[] = {
        {"address", "192.0.2.1", "192.0.2.1"},
        {"Chinese name stays", "例子.测试", "例子.测试"},
        {"markup stays text", "<b>x</b>&amp;", "<b>x</b>&amp;"},
        {"spaces stay", "  a b ", "  a b "},
        {"line break", "a\nb", "a\\x0Ab"},
        {"escape sequence", "a\x1b[31mred", "a\\x1B[31mred"},
        {"delete", "a\x7f", "a\\x7F"},
        {"backslash doubles, so no escape can be faked", "a\\x0a", "a\\\\x0a"},
        {"C1 control", "a\xc2\x85z", "a\\u{0085}z"},
        {"right-to-left override",
         "moc.\xe2\x80\xae"
         "elpmaxe",
         "moc.\\u{202E}elpmaxe"},
        {"zero-width joiner",
         "a\xe2\x80\x8d"
         "b",
         "a\\u{200D}b"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u{2028}b"},
        {"private use", "a\xee\x80\x80", "a\\u{E000}"},
        {"a byte that is not UTF-8",
         "a\xff"
         "b",
         "a\\xFFb"},
        {"long: start and end stay",
         std::string(50, 'a') + "." + std::string(50, 'b') + ".example.com",
         std::string(40, 'a') + "\u2026bbbbbbb.example.com"},
        {"a cut never splits an escape", std::string(37, 'a') + "\x01" + std::string(40, 'c'),
         std::string(37, 'a') + "\u2026" + std::string(19, 'c')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = TitleText(c.target, 60);
        EXPECT_EQ(title.toStdString(), c.title);
        EXPECT_LE(title.size(), 60);
    }
}

// --- The window -----------------------------------------------------------------------------

// A main window over probes of a simulated network, and its history windows.
class HistoryTest : public testing::Test {
protected:
    void Open(std::vector<std::string> targets) {
        manager_ = test::SimulatedManager(net_, std::move(targets));
        window_ = std::make_unique<CQuorvexDlg>(*manager_);
        window_->OnInitDialog();
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        if (manager_) manager_->Stop();
    }
    // The history windows open now.
    std::vector<HistoryWindow*> Histories() {
        std::vector<HistoryWindow*> open;
        for (HistoryWindow* w : window_->findChildren<HistoryWindow*>())
            if (w->isVisible()) open.push_back(w);
        return open;
    }
    // Double-clicks the cell at (`row`, `column`) of the main window's table, through the
    // window as the platform delivers clicks.
    void DoubleClick(int row, int column) {
        QTableView& table = *window_->Table();
        const QPoint at = table.viewport()->mapTo(
            window_.get(), table.visualRect(table.model()->index(row, column)).center());
        QTest::mouseDClick(window_->windowHandle(), Qt::LeftButton, {}, at);
    }
    void ActivateMain() {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // Where an exchange sent at `at` shows: the wall clock, to the 100 ms the history keeps.
    std::int64_t WallMsOf(ProbeClock::TimePoint at) {
        const auto wall =
            net_.WallNow() -
            std::chrono::duration_cast<ProbeClock::WallTime::duration>(net_.Now() - at);
        return WallMs(wall) / 100 * 100;
    }

    test::TempDir dir_;
    test::ScopedWorkingDirectory cwd_{dir_.Path()};
    test::SimulatedNetwork net_;
    std::unique_ptr<DelayTimeMgr> manager_;
    std::unique_ptr<CQuorvexDlg> window_;
};

TEST_F(HistoryTest, OpensFromARowByDoubleClickOrCtrlHSeveralAtOnceNoneModal) {
    Open({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
    ActivateMain();
    QTableView& table = *window_->Table();
    EXPECT_TRUE(table.accessibleDescription().contains("Ctrl+H"));

    const struct {
        const char* name;
        std::function<void()> open;
        std::size_t windows;  // open afterwards
        int newest;           // the row whose window is active
    } steps[] = {
        {"double-click on row 1", [&] { DoubleClick(1, 2); }, 1, 1},
        {"Ctrl+H on row 2",
         [&] {
             table.setCurrentIndex(table.model()->index(2, 0));
             QTest::keyClick(window_->windowHandle(), Qt::Key_H, Qt::ControlModifier);
         },
         2, 2},
        {"Ctrl+H on row 1 again raises its window",
         [&] {
             table.setCurrentIndex(table.model()->index(1, 0));
             QTest::keyClick(window_->windowHandle(), Qt::Key_H, Qt::ControlModifier);
         },
         2, 1},
        {"double-click on row 0", [&] { DoubleClick(0, 0); }, 3, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ActivateMain();
        step.open();
        ASSERT_EQ(Histories().size(), step.windows);
        auto* active = qobject_cast<HistoryWindow*>(QApplication::activeWindow());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            active = qobject_cast<HistoryWindow*>(QApplication::activeWindow());
            return active != nullptr;
        }));
        EXPECT_EQ(&active->Probe(), manager_->probes[static_cast<std::size_t>(step.newest)].get());
        EXPECT_EQ(active->windowTitle(),
                  QStringLiteral("192.0.2.%1 - History").arg(step.newest + 1));
    }
    for (HistoryWindow* w : Histories()) {
        EXPECT_TRUE(w->isWindow());
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The main window and its table go on taking keys with history windows open.
    ActivateMain();
    QTest::keyClick(window_->windowHandle(), Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 1);
}

TEST_F(HistoryTest, NoRowOpensNothing) {
    Open({});
    ActivateMain();
    QTest::keyClick(window_->windowHandle(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(Histories().empty());
    EXPECT_EQ(window_->OpenHistory(-1), nullptr);
    EXPECT_EQ(window_->OpenHistory(0), nullptr);
}

TEST_F(HistoryTest, AllCloseWithTheMainWindow) {
    const struct {
        const char* name;
        std::function<void(CQuorvexDlg&)> end;
    } ends[] = {
        {"Escape", [](CQuorvexDlg& w) { QTest::keyClick(w.windowHandle(), Qt::Key_Escape); }},
        {"Enter", [](CQuorvexDlg& w) { QTest::keyClick(w.windowHandle(), Qt::Key_Return); }},
        {"close button", [](CQuorvexDlg& w) { w.close(); }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        Open({"192.0.2.1", "192.0.2.2"});
        std::vector<QPointer<HistoryWindow>> opened = {window_->OpenHistory(0),
                                                       window_->OpenHistory(1)};
        ActivateMain();
        end.end(*window_);
        EXPECT_FALSE(window_->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& w : opened) EXPECT_TRUE(w.isNull()) << "a history window stayed open";
        TearDown();
    }
}

// As the program runs it: the main window in its modal loop, the history window still takes
// the keyboard, and closes by its own keys.
TEST_F(HistoryTest, TakesKeysWhileTheMainWindowRunsModally) {
    Open({"192.0.2.1"});
    bool switched = false, closed = false;
    QTimer::singleShot(0, [&] {
        window_->activateWindow();
        const bool mainActive = QTest::qWaitForWindowActive(window_.get());
        QTest::keyClick(window_->windowHandle(), Qt::Key_H, Qt::ControlModifier);
        std::vector<HistoryWindow*> open = Histories();
        if (mainActive && open.size() == 1) {
            QPointer<HistoryWindow> history = open[0];
            if (!QTest::qWaitForWindowActive(history)) history->activateWindow();
            QTest::keyClick(history->windowHandle(), Qt::Key_3, Qt::AltModifier);
            // An access key clicks its button as a click looks: released 100 ms later.
            switched =
                QTest::qWaitFor([&] { return history->CurrentRange() == Range::ThreeHours; });
            QTest::keyClick(history->windowHandle(), Qt::Key_Escape);
            closed = QTest::qWaitFor([&] { return history.isNull(); });
        }
        window_->done(1);
    });
    QTimer guard;  // ends a loop the steps failed to end, so the test fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { window_->done(-1); });
    guard.start(10'000);
    EXPECT_EQ(window_->exec(), 1);
    EXPECT_TRUE(switched) << "Alt+3 in the history window did not choose 3 hours";
    EXPECT_TRUE(closed) << "Escape did not close the history window";
}

TEST_F(HistoryTest, ClosesByKeyboardAndByItsButton) {
    Open({"192.0.2.1"});
    const struct {
        const char* name;
        std::function<void(HistoryWindow&)> close;
    } ways[] = {
        {"Escape", [](HistoryWindow& w) { QTest::keyClick(w.windowHandle(), Qt::Key_Escape); }},
        {"Ctrl+W",
         [](HistoryWindow& w) {
             QTest::keyClick(w.windowHandle(), Qt::Key_W, Qt::ControlModifier);
         }},
        {"Alt+C, the Close button",
         [](HistoryWindow& w) { QTest::keyClick(w.windowHandle(), Qt::Key_C, Qt::AltModifier); }},
        {"Tab to the Close button, then Space",
         [](HistoryWindow& w) {
             auto* close = w.findChild<QPushButton*>();
             for (int i = 0; i < 10 && QApplication::focusWidget() != close; ++i)
                 QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
             QTest::keyClick(w.windowHandle(), Qt::Key_Space);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QPointer<HistoryWindow> history = window_->OpenHistory(0);
        ASSERT_TRUE(QTest::qWaitForWindowActive(history));
        way.close(*history);
        EXPECT_TRUE(QTest::qWaitFor([&] { return history.isNull(); }));
    }
}

// Keys that end the main window (Enter, Escape) or act on its rows mean nothing to it when typed
// into a history window: they stay there.
TEST_F(HistoryTest, KeysTypedIntoAHistoryWindowStayThere) {
    test::RecordingDesktopServices desktop;
    Open({"192.0.2.1"});
    QPointer<HistoryWindow> history = window_->OpenHistory(0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::NoModifier},
        {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_A, Qt::ControlModifier},
        {Qt::Key_H, Qt::ControlModifier}, {Qt::Key_F1, Qt::NoModifier}};
    for (const auto& [key, modifiers] : keys)
        QTest::keyClick(history->windowHandle(), key, modifiers);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_->isVisible());
    ASSERT_FALSE(history.isNull());
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(Histories().size(), 1u);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(desktop.files.empty()) << "F1 opened the main window's help";
}

// The keyboard reaches the range choice, the plot (for its description) and the outage list.
TEST_F(HistoryTest, TabVisitsTheRangeThePlotTheOutagesAndClose) {
    Open({"192.0.2.1"});
    HistoryWindow& history = *window_->OpenHistory(0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&history));
    std::vector<QWidget*> visited;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(history.windowHandle(), Qt::Key_Tab);
        if (QWidget* w = QApplication::focusWidget();
            std::find(visited.begin(), visited.end(), w) == visited.end())
            visited.push_back(w);
    }
    const std::vector<QWidget*> expected = {history.RangeButton(Range::TenMinutes), history.Plot(),
                                            history.OutageList(),
                                            history.findChild<QPushButton*>()};
    for (QWidget* w : expected)
        EXPECT_NE(std::find(visited.begin(), visited.end(), w), visited.end())
            << w->metaObject()->className() << " is not reached by Tab";
}

// A host that answers request 2 after 3.456 ms and every other after 1.234 ms, and loses
// requests 5 to 9: 3 lost in a row make an outage, which the reply to request 10 ends.
class KnownOutage : public HistoryTest {
protected:
    static constexpr const char* kAddress = "192.0.2.1";
    static constexpr std::size_t kFirstLost = 5, kLost = 5;

    void SetUp() override {
        net_.AddHost(kAddress, [](const test::SeenRequest&, std::size_t index) {
            if (index >= kFirstLost && index < kFirstLost + kLost)
                return std::vector<test::Answer>{};
            return std::vector<test::Answer>{test::Answer{.delay = DelayOf(index)}};
        });
        Open({kAddress});
        net_.Advance(100s);
        history_ = window_->OpenHistory(0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(history_));
        history_->Refresh();
    }
    static std::chrono::microseconds DelayOf(std::size_t index) {
        return index == 2 ? 3456us : 1234us;
    }
    QString FigureText(Figure f) { return history_->FigureLabel(f)->text(); }

    ScopedTimeZone zone_{kEastOfUtc};
    HistoryWindow* history_ = nullptr;
};

TEST_F(KnownOutage, PlotMarksEachLostRequestAtItsTime) {
    const auto sent = net_.SentTo(kAddress);
    const HistoryPlotData& data = history_->Plot()->Data();
    ASSERT_EQ(data.kind, HistoryPlotData::Kind::Exchanges);
    std::vector<std::int64_t> lostAt, expected;
    for (const auto& p : data.points)
        if (!p.delayUs) lostAt.push_back(p.atMs);
    for (std::size_t i = kFirstLost; i < kFirstLost + kLost; ++i)
        expected.push_back(WallMsOf(sent[i].at));
    EXPECT_EQ(lostAt, expected);
    EXPECT_EQ(data.toMs, WallMs(net_.WallNow()));
    EXPECT_EQ(data.fromMs, data.toMs - 600'000);

    // Each lost request's mark is drawn above the plot, at its time; beside the marks there is
    // none.
    const QImage image = history_->Plot()->grab().toImage();
    const int markY = history_->Plot()->PlotArea().top() - 5;
    const auto markAt = [&](int x) {
        return image.pixelColor(x * image.devicePixelRatio(), markY * image.devicePixelRatio()) ==
               HistoryPlot::LossMarkColor();
    };
    for (const std::int64_t ms : expected) {
        SCOPED_TRACE(ms);
        EXPECT_TRUE(markAt(history_->Plot()->XOf(ms)));
    }
    EXPECT_FALSE(markAt(history_->Plot()->XOf(WallMsOf(sent[20].at))));
}

TEST_F(KnownOutage, OutageShowsItsStartEndAndLength) {
    // Requests 0 to 4 take 1.234 ms (3.456 ms for request 2) and a 500 ms pause each: request 5
    // leaves 2.506 s after the start (08:00:02 here), the 5 lost ones take 5 s each, and the
    // reply to request 10 arrives 27.508 s after the start (08:00:27), 25.001 s later.
    QTreeWidget& list = *history_->OutageList();
    ASSERT_EQ(list.topLevelItemCount(), 1);
    const QTreeWidgetItem& row = *list.topLevelItem(0);
    EXPECT_EQ(row.text(HistoryWindow::kOutageStart), "2026-12-13 08:00:02");
    EXPECT_EQ(row.text(HistoryWindow::kOutageEnd), "2026-12-13 08:00:27");
    EXPECT_EQ(row.text(HistoryWindow::kOutageLength), "25.0 s");
}

// Every figure against one worked out from the host's script and the requests the network saw.
TEST_F(KnownOutage, FiguresShowToTheMicrosecond) {
    // The exchanges done by now: a reply in, or its 5 s out.
    std::vector<std::optional<double>> done;
    for (std::size_t i = 0; const auto& request : net_.SentTo(kAddress)) {
        const bool lost = i >= kFirstLost && i < kFirstLost + kLost;
        const auto delay = lost ? std::chrono::duration_cast<std::chrono::microseconds>(
                                      DelayTimeProbe::kReplyTimeout)
                                : DelayOf(i);
        if (request.at + delay <= net_.Now())
            done.push_back(lost ? std::nullopt
                                : std::optional<double>(static_cast<double>(DelayOf(i).count())));
        ++i;
    }
    // The replies, and those the lifetime figures count: all but the first.
    std::vector<double> replies;
    for (const auto& d : done)
        if (d) replies.push_back(*d);
    const std::vector<double> counted(replies.begin() + 1, replies.end());
    const double mean = std::accumulate(counted.begin(), counted.end(), 0.0) / counted.size();
    double squares = 0, jitter = 0;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        squares += (counted[i] - mean) * (counted[i] - mean);
        if (i > 0) jitter += std::abs(counted[i] - counted[i - 1]);
    }
    const auto ms = [](double us) { return QString::number(us / 1000, 'f', 3) + " ms"; };
    const QString lossOfAll = QString::number(100.0 * kLost / done.size(), 'f', 1) + "%";
    const double meanOfAll = std::accumulate(replies.begin(), replies.end(), 0.0) / replies.size();

    const struct {
        Figure figure;
        QString expected;
    } cases[] = {
        // The last minute holds replies of 1.234 ms only.
        {Figure::LossMinute, "0.0%"},
        {Figure::MeanMinute, "1.234 ms"},
        // 100 s: the last 10 minutes hold every exchange.
        {Figure::LossTenMinutes, lossOfAll},
        {Figure::MeanTenMinutes, ms(meanOfAll)},
        {Figure::LossHour, lossOfAll},
        {Figure::Mean, ms(mean)},
        {Figure::Smallest, "1.234 ms"},
        {Figure::Largest, "3.456 ms"},
        {Figure::StdDev, ms(std::sqrt(squares / counted.size()))},
        {Figure::Jitter, ms(jitter / (counted.size() - 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.figure));
        EXPECT_EQ(FigureText(c.figure), c.expected);
    }
    // Beyond 10 minutes the hour counts the one-minute summaries, whose mean is kept in whole
    // microseconds.
    const double hourMean = FigureText(Figure::MeanHour).chopped(3).toDouble() * 1000;
    EXPECT_NEAR(hourMean, meanOfAll, 1.0);
}

TEST_F(KnownOutage, AnOngoingOutageGrowsUntilItEnds) {
    // From now on the host answers nothing.
    net_.AddHost(kAddress, test::AnswerNothing());
    net_.Advance(60s);
    history_->Refresh();
    QTreeWidget& list = *history_->OutageList();
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(HistoryWindow::kOutageEnd), "ongoing");
    const QString before = list.topLevelItem(0)->text(HistoryWindow::kOutageLength);
    net_.Advance(90s);
    history_->Refresh();
    EXPECT_EQ(list.topLevelItem(0)->text(HistoryWindow::kOutageEnd), "ongoing");
    EXPECT_NE(list.topLevelItem(0)->text(HistoryWindow::kOutageLength), before);
    EXPECT_TRUE(list.topLevelItem(0)->text(HistoryWindow::kOutageLength).startsWith("2 min"));
    EXPECT_EQ(list.topLevelItem(1)->text(HistoryWindow::kOutageLength), "25.0 s");
}

// Four hours and a second of a host answering after 2 ms, seen through each range.
class Ranges : public HistoryTest {
protected:
    void SetUp() override {
        net_.AddHost("192.0.2.1", test::AnswerAfter(2ms));
        Open({"192.0.2.1"});
        net_.Advance(4h + 1s);
        history_ = window_->OpenHistory(0);
        ASSERT_TRUE(QTest::qWaitForWindowActive(history_));
    }
    ScopedTimeZone zone_{kEastOfUtc};
    HistoryWindow* history_ = nullptr;
};

TEST_F(Ranges, TheRangeChoiceSwitchesBetweenExchangesAndSummaries) {
    const ProbeHistory& probeHistory = manager_->probes[0]->History();
    const struct {
        const char* name;
        Qt::Key key;  // with Alt
        Range range;
        HistoryPlotData::Kind kind;
        std::size_t count;  // points or bands
        std::chrono::minutes span;
        std::vector<const char*> ticks;  // the time axis' labels, local time
    } cases[] = {
        {"3 hours",
         Qt::Key_3,
         Range::ThreeHours,
         HistoryPlotData::Kind::Summaries,
         ProbeHistory::kMinuteCapacity,
         3h,
         {"09:30", "10:00", "10:30", "11:00", "11:30", "12:00"}},
        {"24 hours",
         Qt::Key_2,
         Range::Day,
         HistoryPlotData::Kind::Summaries,
         4 * 12,  // the five-minute summaries of the 4 hours so far
         24h,
         {"16:00", "20:00", "00:00", "04:00", "08:00", "12:00"}},
        {"10 minutes",
         Qt::Key_1,
         Range::TenMinutes,
         HistoryPlotData::Kind::Exchanges,
         probeHistory.Exchanges().size(),
         10min,
         {"11:52", "11:54", "11:56", "11:58", "12:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(history_->windowHandle(), c.key, Qt::AltModifier);
        // The access key clicks the button as a click looks: released 100 ms later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return history_->CurrentRange() == c.range; }));
        EXPECT_TRUE(history_->RangeButton(c.range)->isChecked());
        const HistoryPlotData& data = history_->Plot()->Data();
        EXPECT_EQ(data.kind, c.kind);
        EXPECT_EQ(data.toMs - data.fromMs, std::chrono::milliseconds(c.span).count());
        if (c.kind == HistoryPlotData::Kind::Exchanges) {
            EXPECT_EQ(data.points.size(), c.count);
            EXPECT_TRUE(data.bands.empty());
        } else {
            ASSERT_EQ(data.bands.size(), c.count);
            EXPECT_TRUE(data.points.empty());
            // Whole minutes (or fives) of a host answering after 2 ms, back to back up to the
            // last that ended.
            const std::int64_t width = data.bands[0].endMs - data.bands[0].startMs;
            for (std::size_t i = 0; i < data.bands.size(); ++i) {
                const auto& b = data.bands[i];
                EXPECT_EQ(b.startMs % width, 0) << "band " << i;
                EXPECT_EQ(b.medianUs, 2000u) << "band " << i;
                EXPECT_EQ(b.lost, 0u) << "band " << i;
                EXPECT_GT(b.sent, 0u) << "band " << i;
                if (i > 0) {
                    EXPECT_EQ(b.startMs, data.bands[i - 1].endMs) << "band " << i;
                }
            }
            EXPECT_GT(data.bands.back().endMs, data.toMs - width);
        }
        std::vector<QString> labels;
        for (const auto& tick : history_->Plot()->TimeTicks()) labels.push_back(tick.text);
        std::vector<QString> expected(c.ticks.begin(), c.ticks.end());
        EXPECT_EQ(labels, expected);
    }
}

// The window's texts and their names for assistive tools, in each language.
struct HistoryLanguageCase {
    const char* locale;
    const char* title;
    std::array<const char*, 3> ranges;
    const char* recent;
    const char* ongoing;
    std::array<const char*, 3> outageColumns;
    const char* plotName;
    const char* lossMinuteName;  // the loss figure of the last minute, before its value
    const char* outagesName;
};

void PrintTo(const HistoryLanguageCase& c, std::ostream* os) { *os << c.locale; }

const HistoryLanguageCase kHistoryLanguages[] = {
    {"en_US",
     "192.0.2.1 - History",
     {"&10 minutes", "&3 hours", "&24 hours"},
     "Recent",
     "ongoing",
     {"Start", "End", "Length"},
     "Delay over time",
     "Loss over the last minute: ",
     "Outages"},
    {"zh_CN",
     "192.0.2.1 - 历史记录",
     {"10 分钟(&1)", "3 小时(&3)", "24 小时(&2)"},
     "近期",
     "进行中",
     {"开始", "结束", "时长"},
     "延迟随时间变化",
     "最近 1 分钟的丢包率：",
     "中断"},
};

class HistoryLanguage : public HistoryTest,
                        public testing::WithParamInterface<HistoryLanguageCase> {
protected:
    test::ScopedLanguage language_{GetParam().locale};
};

TEST_P(HistoryLanguage, TextsAndNamesSpeakTheLanguage) {
    const HistoryLanguageCase& c = GetParam();
    net_.AddHost("192.0.2.1", [](const test::SeenRequest&, std::size_t index) {
        return index < 4 ? std::vector<test::Answer>{test::Answer{.delay = 1ms}}
                         : std::vector<test::Answer>{};
    });
    Open({"192.0.2.1"});
    net_.Advance(40s);
    HistoryWindow& history = *window_->OpenHistory(0);
    history.Refresh();

    EXPECT_EQ(history.windowTitle(), QString::fromUtf8(c.title));
    const Range ranges[] = {Range::TenMinutes, Range::ThreeHours, Range::Day};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(history.RangeButton(ranges[i])->text(), QString::fromUtf8(c.ranges[i]));
        EXPECT_FALSE(history.RangeButton(ranges[i])->accessibleDescription().isEmpty());
    }
    QStringList boxes;
    for (const QGroupBox* box : history.findChildren<QGroupBox*>()) boxes << box->title();
    EXPECT_TRUE(boxes.contains(QString::fromUtf8(c.recent))) << boxes.join(", ").toStdString();

    QTreeWidget& outages = *history.OutageList();
    ASSERT_EQ(outages.topLevelItemCount(), 1);
    EXPECT_EQ(outages.topLevelItem(0)->text(HistoryWindow::kOutageEnd),
              QString::fromUtf8(c.ongoing));
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(outages.headerItem()->text(column), QString::fromUtf8(c.outageColumns[column]));

    // What assistive tools read.
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(history.Plot());
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->text(QAccessible::Name), QString::fromUtf8(c.plotName));
    const QString plotDescription = plot->text(QAccessible::Description);
    EXPECT_TRUE(plotDescription.contains("1.000 ms")) << plotDescription.toStdString();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&outages);
    EXPECT_EQ(list->text(QAccessible::Name), QString::fromUtf8(c.outagesName));
    EXPECT_FALSE(list->text(QAccessible::Description).isEmpty());

    const QString lossMinute = QString::fromUtf8(c.lossMinuteName);
    QStringList names;
    for (std::size_t i = 0; i < HistoryWindow::kFigureCount; ++i) {
        QLabel& label = *history.FigureLabel(static_cast<Figure>(i));
        QAccessibleInterface* figure = QAccessible::queryAccessibleInterface(&label);
        const QString name = figure->text(QAccessible::Name);
        SCOPED_TRACE(name.toStdString());
        // The figure's name, then the value shown.
        EXPECT_TRUE(name.endsWith(label.text()));
        EXPECT_GT(name.size(), label.text().size() + 2);
        EXPECT_FALSE(figure->text(QAccessible::Description).isEmpty());
        names << name.chopped(label.text().size());
    }
    EXPECT_EQ(names[0], lossMinute);
    EXPECT_EQ(names.removeDuplicates(), 0) << "two figures share a name";
}

INSTANTIATE_TEST_SUITE_P(Languages, HistoryLanguage, testing::ValuesIn(kHistoryLanguages),
                         [](const auto& info) { return std::string(info.param.locale); });

// The probe's clock as a thread that drives it last published it: the history window reads the
// time on its own thread, which the simulated network's clock is not made for.
class PublishedClock final : public ProbeClock {
public:
    explicit PublishedClock(const ProbeClock& from) { Publish(from); }
    void Publish(const ProbeClock& from) {
        wall_.store(from.WallNow(), std::memory_order_relaxed);
        now_.store(from.Now(), std::memory_order_release);
    }
    TimePoint Now() const override { return now_.load(std::memory_order_acquire); }
    WallTime WallNow() const override { return wall_.load(std::memory_order_relaxed); }
    std::unique_ptr<ProbeTimer> MakeTimer() override { return nullptr; }

private:
    std::atomic<TimePoint> now_;
    std::atomic<WallTime> wall_;
};

// As in the program, the window reads on its thread while another one writes the history: one
// thread runs a probe through hours of a simulated network's time (replies after one of ten
// delays, 50 requests lost in a row now and then), while the test's thread refreshes the window
// in every range as fast as it can. Everything shown must be something the probe really
// recorded. ThreadSanitizer watches the same run for races.
TEST(HistoryRace, ShowsOnlyWhatWasRecordedWhileTheWorkerWrites) {
    const auto delayOf = [](std::size_t index) {
        return std::chrono::microseconds(1000 + 111 * static_cast<int>(index % 10));
    };
    test::SimulatedNetwork network;
    network.AddHost("192.0.2.1", [&](const test::SeenRequest&, std::size_t index) {
        if (index / 50 % 7 == 6) return std::vector<test::Answer>{};
        return std::vector<test::Answer>{test::Answer{.delay = delayOf(index)}};
    });
    const auto manager = test::SimulatedManager(network, {"192.0.2.1"});
    manager->Start();
    PublishedClock clock(network);
    HistoryWindow history(*manager->probes[0], clock, nullptr);

    std::atomic<bool> written{false};
    std::atomic<int> refreshes{0};
    std::jthread worker([&] {
        for (int step = 0; step < 6 * 3600 && refreshes < 3000; ++step) {
            network.Advance(1s);
            clock.Publish(network);
        }
        written = true;
    });
    const auto recorded = [](std::uint32_t us) {
        return us >= 1000 && us <= 1999 && (us - 1000) % 111 == 0;
    };
    const Range ranges[] = {Range::TenMinutes, Range::ThreeHours, Range::Day};
    while (!written) {
        history.SetRange(ranges[refreshes % 3]);
        history.Refresh();
        ++refreshes;
        const HistoryPlotData& data = history.Plot()->Data();
        for (const auto& p : data.points) {
            if (p.delayUs) {
                ASSERT_TRUE(recorded(*p.delayUs)) << *p.delayUs;
            }
        }
        for (const auto& b : data.bands) {
            ASSERT_LE(b.lost, b.sent);
            if (b.lost == b.sent) continue;
            ASSERT_TRUE(recorded(b.minUs) && recorded(b.medianUs) && recorded(b.maxUs))
                << b.minUs << " " << b.medianUs << " " << b.maxUs;
            ASSERT_LE(b.minUs, b.medianUs);
            ASSERT_LE(b.medianUs, b.maxUs);
        }
        QTreeWidget& outages = *history.OutageList();
        for (int row = 0; row < outages.topLevelItemCount(); ++row) {
            const QTreeWidgetItem& item = *outages.topLevelItem(row);
            const QString start = item.text(HistoryWindow::kOutageStart);
            if (item.text(HistoryWindow::kOutageEnd) != "ongoing") {
                ASSERT_LE(start, item.text(HistoryWindow::kOutageEnd));
            }
            if (row > 0) {
                ASSERT_GE(outages.topLevelItem(row - 1)->text(HistoryWindow::kOutageStart), start);
            }
        }
        for (const Figure f : {Figure::Smallest, Figure::Largest}) {
            const QString text = history.FigureLabel(f)->text();
            if (text == "\u2013") continue;  // no reply recorded yet
            ASSERT_TRUE(recorded(
                static_cast<std::uint32_t>(std::lround(text.chopped(3).toDouble() * 1000))))
                << text.toStdString();
        }
    }
    // The run went through outages and whole minutes.
    EXPECT_GT(history.OutageList()->topLevelItemCount(), 0);
    history.SetRange(Range::ThreeHours);
    EXPECT_FALSE(history.Plot()->Data().bands.empty());
    manager->Stop();
}

// Beside 10 000 running targets the window goes on following its own target once a second, on
// its own timer, while the main window refreshes all of them. How long each takes is measured
// by bench/ui_tick (--history N), not here. Under a sanitizer, where every exchange is
// instrumented (10 000 took ThreadSanitizer over a minute on a loaded machine), 2000.
constexpr int kManyTargets = test::kUnderSanitizer ? 2'000 : 10'000;

TEST_F(HistoryTest, KeepsRefreshingBesideTenThousandTargets) {
    std::vector<std::string> targets;
    for (int i = 0; i < kManyTargets; ++i) {
        targets.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        net_.AddHost(targets.back(), test::AnswerAfter(std::chrono::microseconds(1000 + i)));
    }
    Open(targets);
    // The last probe starts 500 ms in; its second reply, the first one recorded, is in by 1.1 s.
    net_.Advance(1100ms);
    HistoryWindow& history = *window_->OpenHistory(kManyTargets - 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    const DelayTimeProbe& probe = *manager_->probes.back();

    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        net_.Advance(600ms);  // at least one more exchange of each probe
        window_->Refresh();
        const std::int64_t newest = WallMsOf(probe.History().Exchanges().back().at);
        // The window's own timer brings the newest exchange in.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const auto& points = history.Plot()->Data().points;
            return !points.empty() && points.back().atMs == newest;
        }));
        // The last target answers after 1000 + (kManyTargets - 1) microseconds.
        constexpr int kLastUs = 1000 + kManyTargets - 1;
        EXPECT_EQ(history.FigureLabel(Figure::Smallest)->text(),
                  QString::asprintf("%d.%03d ms", kLastUs / 1000, kLastUs % 1000));
    }
}

}  // namespace
}  // namespace quorvex
