// One outage, seen alike everywhere it shows: a test host that stops answering for 20 s (three
// 5 s timeouts and more) and then answers again is one outage in the window's history window,
// and in the terminal view's strip, the metrics and the events file of the real program beside
// it, dated within one exchange of the host's two switches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"
#include "tests/support/Child.h"
#include "tests/support/HttpClient.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "ui/CQuorvexDlg.h"
#include "ui/HistoryFormat.h"
#include "ui/HistoryWindow.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Waits for `condition` while the window goes on: Qt's events are handled between looks.
bool WaitProcessing(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// "2026-12-13T08:00:02.345+01:00" as a time point; nullopt when it is not of that form.
std::optional<Clock::time_point> ParseIsoTime(const std::string& text) {
    std::tm tm{};
    int millis = 0, offsetHours = 0, offsetMinutes = 0;
    char sign = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &sign, &offsetHours,
                    &offsetMinutes) != 10 ||
        (sign != '+' && sign != '-'))
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const auto offset =
        std::chrono::minutes((offsetHours * 60 + offsetMinutes) * (sign == '-' ? -1 : 1));
    return Clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis) - offset;
}

// The value of the JSON string or number field `name` in the one-line object `line`.
std::string Field(const std::string& line, const std::string& name) {
    const std::regex field("\"" + name + "\":(\"([^\"]*)\"|([-0-9.]+))");
    std::smatch match;
    if (!std::regex_search(line, match, field)) return {};
    return match[2].matched ? match[2].str() : match[3].str();
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// How many runs of lost marks ("×") `strip` holds, and how many marks they have together.
std::pair<int, int> LostRuns(const std::string& strip) {
    static const std::string kLost = "×";
    int runs = 0, marks = 0;
    bool inRun = false;
    for (std::size_t at = 0; at < strip.size();) {
        const bool lost = strip.compare(at, kLost.size(), kLost) == 0;
        if (lost) {
            marks += 1;
            if (!inRun) runs += 1;
            at += kLost.size();
        } else {
            at += 1;
        }
        inRun = lost;
    }
    return {runs, marks};
}

TEST(OutageEndToEnd, TwentySilentSecondsAreOneOutageInEveryView) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string why;
    const auto host = test::TestHost::Create(&why);
    if (!host) QV_SKIP_OR_FAIL(why);
    std::atomic<bool> silent = false;
    test::Responder responder(*host, [&](const test::SeenRequest&, std::size_t) {
        return silent ? std::vector<test::Answer>{}
                      : std::vector<test::Answer>{test::Answer{.delay = 1ms}};
    });
    ASSERT_EQ(responder.Error(), "");

    test::TempDir dir, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    dir.Write("config.ini", host->Address() + "\n");

    // The window over probes of this process.
    auto manager = std::make_unique<DelayTimeMgr>(dir / "config.ini");
    manager->Start();
    CQuorvexDlg window(*manager);
    window.OnInitDialog();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.Table()->setCurrentIndex(window.Table()->model()->index(0, 0));
    QTest::keyClick(window.windowHandle(), Qt::Key_H, Qt::ControlModifier);
    QPointer<HistoryWindow> history;
    ASSERT_TRUE(WaitProcessing(
        [&] {
            const auto open = window.findChildren<HistoryWindow*>();
            if (!open.empty()) history = open.front();
            return history && history->isVisible();
        },
        10s));

    // The real program beside it: the terminal view into a log, with its metrics and events.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor free(io, {boost::asio::ip::address_v4::loopback(), 0});
    const unsigned short port = free.local_endpoint().port();
    free.close();
    test::Child::Options options;
    options.workingDirectory = dir.Path();
    options.environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + dir.Path().string(),
                           "XDG_RUNTIME_DIR=" + runtime.Path().string()};
    for (auto& setting : test::SanitizerEnvironment()) options.environment->push_back(setting);
    test::Child program(
        {QUORVEX_BINARY, "--text", "--events", "events.jsonl", "--metrics", std::to_string(port)},
        dir / "terminal.log", options);
    ASSERT_EQ(program.Error(), "");

    const DelayTimeProbe& probe = *manager->probes.at(0);
    ASSERT_TRUE(WaitProcessing([&] { return probe.Statistics().replyCount >= 3; }, 20s));
    ASSERT_TRUE(WaitProcessing(
        [&] { return dir.Read("terminal.log").find("ms") != std::string::npos; }, 20s))
        << program.Output();

    const Clock::time_point silencedAt = Clock::now();
    silent = true;
    ASSERT_TRUE(WaitProcessing([&] { return probe.Statistics().down; }, 30s));
    ASSERT_TRUE(WaitProcessing([&] { return Clock::now() >= silencedAt + 20s; }, 30s));
    const Clock::time_point resumedAt = Clock::now();
    silent = false;
    ASSERT_TRUE(WaitProcessing([&] { return !probe.Statistics().down; }, 20s));
    ASSERT_TRUE(WaitProcessing(
        [&] { return dir.Read("events.jsonl").find("\"up\"") != std::string::npos; }, 20s))
        << dir.Read("events.jsonl");

    // An outage starts at its first lost request, sent within one exchange (500 ms and a reply)
    // of the host falling silent; it ends at the first reply after the host answers again, to a
    // request sent within one exchange (at most the 5 s of a request that got no answer).
    const auto startsRight = [&](Clock::time_point at) {
        return at >= silencedAt - 10ms && at <= silencedAt + 600ms;
    };
    const auto endsRight = [&](Clock::time_point at) {
        return at >= resumedAt && at <= resumedAt + 5100ms;
    };

    // The window's probe and its history window.
    const std::vector<ProbeHistory::Change> changes = probe.History().Changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, ProbeHistory::Change::Kind::Down);
    EXPECT_EQ(changes[1].kind, ProbeHistory::Change::Kind::Up);
    EXPECT_TRUE(startsRight(changes[0].at));
    EXPECT_TRUE(endsRight(changes[1].at));
    history->Refresh();
    QTreeWidget& outages = *history->OutageList();
    ASSERT_EQ(outages.topLevelItemCount(), 1);
    EXPECT_EQ(outages.topLevelItem(0)->text(HistoryWindow::kOutageStart),
              FormatWallTime(changes[0].at));
    EXPECT_EQ(outages.topLevelItem(0)->text(HistoryWindow::kOutageEnd),
              FormatWallTime(changes[1].at));
    EXPECT_EQ(outages.topLevelItem(0)->text(HistoryWindow::kOutageLength),
              FormatLength(std::chrono::duration_cast<std::chrono::microseconds>(changes[1].at -
                                                                                 changes[0].at)));
    EXPECT_GE(changes[1].lostRequests, 4u);  // 20 s hold four 5 s timeouts at least

    // The program's events file: one down, one up.
    const std::vector<std::string> events = Lines(dir.Read("events.jsonl"));
    ASSERT_EQ(events.size(), 2u) << dir.Read("events.jsonl");
    EXPECT_EQ(Field(events[0], "event"), "down");
    EXPECT_EQ(Field(events[1], "event"), "up");
    for (const auto& event : events) EXPECT_EQ(Field(event, "target"), host->Address());
    const auto down = ParseIsoTime(Field(events[0], "time"));
    const auto up = ParseIsoTime(Field(events[1], "time"));
    ASSERT_TRUE(down && up) << events[0] << "\n" << events[1];
    EXPECT_TRUE(startsRight(*down)) << events[0];
    EXPECT_TRUE(endsRight(*up)) << events[1];
    const std::string lost = Field(events[1], "lost");

    // Its metrics: up again after one outage, with the lost requests the events file tells of.
    std::string metrics;
    {
        test::HttpClient client({boost::asio::ip::address_v4::loopback(), port}, 10s);
        metrics = client.Get("/metrics").body();
    }
    const std::string labels = "{target=\"" + host->Address() + "\"}";
    EXPECT_NE(metrics.find("quorvex_outages_total" + labels + " 1\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("quorvex_up" + labels + " 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("quorvex_requests_lost_total" + labels + " " + lost + "\n"),
              std::string::npos)
        << metrics;

    // Its terminal view: once a table shows the target up again (no down marker "!" at the
    // strip's end, a reply after the lost marks), its strip holds the outage as one run of lost
    // marks, as many as the events file counts.
    ASSERT_TRUE(WaitProcessing(
        [&] {
            const std::vector<std::string> lines = Lines(dir.Read("terminal.log"));
            for (auto line = lines.rbegin(); line != lines.rend(); ++line)
                if (line->rfind(host->Address(), 0) == 0)
                    return LostRuns(*line).first == 1 && line->back() != '!' &&
                           line->rfind("×") + std::string("×").size() < line->size();
            return false;
        },
        10s))
        << dir.Read("terminal.log");
    const std::vector<std::string> lines = Lines(dir.Read("terminal.log"));
    const auto row = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        return line.rfind(host->Address(), 0) == 0;
    });
    ASSERT_NE(row, lines.rend());
    EXPECT_EQ(std::to_string(LostRuns(*row).second), lost) << *row;

    program.Signal(SIGTERM);
    EXPECT_TRUE(program.WaitFor(10s));
    window.close();
    manager->Stop();
}

}  // namespace
}  // namespace quorvex
