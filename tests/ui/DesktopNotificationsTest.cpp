// Desktop notifications (--notify): their texts, the choice of the bus, the sender against a
// session bus and a notification service of the test's own, the notifier over simulated probes,
// and the window that runs them, with and without a bus. No root needed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>

#include "probe/DelayTimeProbe.h"
#include "probe/IcmpSocket.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/PrivateSessionBus.h"
#include "tests/ui/RecordingNotificationService.h"
#include "ui/CQuorvexApp.h"
#include "ui/CQuorvexDlg.h"
#include "ui/DesktopNotifications.h"
#include "ui/OutageNotice.h"
#include "ui/OutageNotifier.h"
#include "ui/SessionBus.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Notification = test::RecordingNotificationService::Notification;

// The simulated clock's start, 2026-12-13 00:00:00 UTC, and times after it.
ProbeClock::WallTime StartPlus(std::chrono::milliseconds after) {
    // Counts days from the epoch to that midnight in UTC and adds `after`. The texts show whole
    // seconds, so Down's default of 510 ms prints as second 00 and Up's 20520 ms prints as second
    // 20, as the cases below expect.
    return ProbeClock::WallTime(
        std::chrono::sys_days(std::chrono::year(2026) / std::chrono::December / 13)
            .time_since_epoch() +
        after);
}

// Local time is UTC in these tests, so the times in texts are those of At.
class UtcTest : public testing::Test {
protected:
    // TZ is set before tzset so that the local-time conversions in the notice texts read UTC
    // rather than the host's zone.
    UtcTest() {
        environment_.Set("TZ", "UTC");
        ::tzset();
    }
    ~UtcTest() override { ::tzset(); }
    test::ScopedEnvironment environment_;
};

// A listening socket that never accepts nor answers: what a stopped bus daemon looks like.
class SilentSocket {
public:
    // The socket is created with SOCK_CLOEXEC, so no child process started during a test inherits
    // it.
    explicit SilentSocket(const std::filesystem::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf never writes past sun_path and always ends the name with a NUL, so a path
        // longer than sun_path is cut short rather than overrunning the buffer.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // This is true only if both bind and listen succeed. Because listen has a backlog of 8,
        // the kernel completes clients' connections and queues them, while nothing ever accepts or
        // reads them. A client therefore connects and then waits: this is the "no answer within"
        // case.
        listening_ =
            ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_.get(), 8) == 0;
    }
    bool Listening() const { return listening_; }

private:
    UniqueFd fd_;
    // This stays false when socket creation, bind or listen fails; every user asserts it before
    // relying on the socket.
    bool listening_ = false;
};

// ---- The texts

struct NoticeCase {
    const char* name;
    // The changes are handed to NoticeFor in this order, which is also the order in which the
    // names appear in the expected bodies.
    std::vector<TargetChange> changes;
    // These are targets still down that are not among the changes. OneBackOthersStillDown shows
    // that they alone make anyDown true.
    QStringList stillDown;
    QString summary, body;
    bool anyDown;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of the struct's bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

// Through UtcTest, every parameterized case runs with TZ set to UTC.
class NoticeTexts : public UtcTest, public testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTexts, NameTheTargetsAndSayWhatChanged) {
    const OutageNotice notice = NoticeFor(GetParam().changes, GetParam().stillDown);
    EXPECT_EQ(notice.summary, GetParam().summary);
    EXPECT_EQ(notice.body, GetParam().body);
    EXPECT_EQ(notice.anyDown, GetParam().anyDown);
}

// The braces fill the fields in order: name, went down, time of the change, and no outage length,
// since a target going down has none yet.
TargetChange Down(const char* name, std::chrono::milliseconds at = 510ms) {
    return {QString::fromUtf8(name), true, StartPlus(at), std::nullopt};
}
// Back up at 20520 ms after the start. The default length of 20 s prints as "20.0 s"; with nullopt
// the body falls back to the time it came back.
TargetChange Up(const char* name, std::optional<std::chrono::microseconds> length = 20s) {
    return {QString::fromUtf8(name), false, StartPlus(20520ms), length};
}

// Lists are capped at five names. In SevenDownNameFive, seven down gives five names and "and 2
// more" (7 − 5), and six still down gives five and "and 1 more". A mix of kinds, as in
// DownAndBack, puts a count of each kind in the summary.
const NoticeCase kNoticeCases[] = {
    {"OneDown",
     {Down("192.0.2.1")},
     {},
     "192.0.2.1 is down",
     "Down since 2026-12-13 00:00:00.",
     true},
    {"OneBack", {Up("192.0.2.1")}, {}, "192.0.2.1 is back up", "Back after 20.0 s down.", false},
    // Its going down is no longer kept: when it came back is all there is.
    {"OneBackLengthUnknown",
     {Up("192.0.2.1", std::nullopt)},
     {},
     "192.0.2.1 is back up",
     "Back up since 2026-12-13 00:00:20.",
     false},
    {"OneBackOthersStillDown",
     {Up("192.0.2.1")},
     {"192.0.2.7", "www.example.com"},
     "192.0.2.1 is back up",
     "Back after 20.0 s down.\nStill down: 192.0.2.7, www.example.com",
     true},
    {"ThreeDown",
     {Down("a.test"), Down("b.test"), Down("c.test")},
     {},
     "3 targets went down",
     "Down: a.test, b.test, c.test",
     true},
    {"SevenDownNameFive",
     {Down("t1"), Down("t2"), Down("t3"), Down("t4"), Down("t5"), Down("t6"), Down("t7")},
     {"s1", "s2", "s3", "s4", "s5", "s6"},
     "7 targets went down",
     "Down: t1, t2, t3, t4, t5 and 2 more\nStill down: s1, s2, s3, s4, s5 and 1 more",
     true},
    {"TwoBack",
     {Up("a.test"), Up("b.test")},
     {},
     "2 targets came back up",
     "Back up: a.test, b.test",
     false},
    {"DownAndBack",
     {Down("a.test"), Up("b.test"), Up("c.test")},
     {},
     "1 down, 2 back up",
     "Down: a.test\nBack up: b.test, c.test",
     true},
};

// The case name becomes the test's suffix, so each name must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, NoticeTexts, testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoticeMarkup, EscapesWhatAServerWouldReadAsMarkup) {
    // The expected strings show that only <, > and & are replaced. Quotes and other text pass
    // through unchanged.
    const struct {
        const char* name;
        QString text, escaped;
    } cases[] = {
        {"tag", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"image", "<img src=\"/etc/passwd\"/>", "&lt;img src=\"/etc/passwd\"/&gt;"},
        // An entity written in a target stays as written on screen.
        {"entity", "a&amp;b", "a&amp;amp;b"},
        {"plain", "www.example.com #2", "www.example.com #2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the entity case the & of an existing entity is escaped again, so the server shows the
        // target's text literally and never reads it as an entity.
        EXPECT_EQ(EscapeMarkup(c.text), c.escaped);
    }
}

// ---- Which bus

TEST(NotificationBusChoice, TakesOnlyALocalSocketAndNoneInSecureExecutionMode) {
    // runtime holds no bus socket. Under spaced, a directory whose name contains a space holds a
    // silent socket named bus, which checks that the chosen address escapes the space as %20.
    test::TempDir runtime, spaced;
    const std::filesystem::path withSpace = spaced / "run time";
    std::filesystem::create_directory(withSpace);
    SilentSocket bus(withSpace / "bus");
    ASSERT_TRUE(bus.Listening());
    const QString spacedRuntime = QString::fromStdString(withSpace.string());
    const QString escapedBus =
        "unix:path=" + QString::fromStdString(spaced.Path().string()) + "/run%20time/bus";

    // For each case: the only variables set, whether the program runs in secure-execution mode,
    // the address expected, and a substring of the reason when no address is expected.
    const struct {
        const char* name;
        std::map<QString, QString> environment;
        bool secureMode;
        QString address;  // empty: none
        const char* whyNone;
    } cases[] = {
        {"Given",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
         false,
         "unix:path=/run/user/1000/bus",
         ""},
        {"FirstLocalEntry",
         {{"DBUS_SESSION_BUS_ADDRESS",
           "tcp:host=192.0.2.1,port=4000;unix:abstract=/tmp/dbus-x,guid=0a1b"}},
         false,
         "unix:abstract=/tmp/dbus-x,guid=0a1b",
         ""},
        {"SecureModeTakesNone",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
         true,
         "",
         "raised privileges"},
        // libdbus would run the program it names.
        {"UnixexecRefused",
         {{"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/x"}},
         false,
         "",
         "names no local socket"},
        // libdbus would start a bus of its own.
        {"AutolaunchRefused",
         {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}},
         false,
         "",
         "names no local socket"},
        {"TcpRefused",
         {{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=127.0.0.1,port=4000"}},
         false,
         "",
         "names no local socket"},
        // Where a bus would listen, not where a client connects.
        {"ListenOnlyRefused",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:tmpdir=/tmp"}},
         false,
         "",
         "names no local socket"},
        {"RuntimeDirectoryBus", {{"XDG_RUNTIME_DIR", spacedRuntime}}, false, escapedBus, ""},
        {"RuntimeDirectoryWithoutBus",
         {{"XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path().string())}},
         false,
         "",
         "no session bus"},
        {"RelativeRuntimeDirectory",
         {{"XDG_RUNTIME_DIR", "run time"}},
         false,
         "",
         "no session bus"},
        {"Nothing", {}, false, "", "no session bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh QProcessEnvironment means the choice sees only the case's variables, never those
        // of the process running the tests.
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.environment) environment.insert(name, value);
        // FirstLocalEntry shows that the ';'-separated list is scanned past the tcp entry, and the
        // first unix entry is returned whole, with its guid.
        const NotificationBus chosen = ChooseNotificationBus(environment, c.secureMode);
        EXPECT_EQ(chosen.address, c.address);
        // The reason is checked only when no bus is chosen. RelativeRuntimeDirectory shows that a
        // runtime directory which is not absolute is refused.
        if (c.address.isEmpty()) {
            EXPECT_TRUE(chosen.whyNone.contains(c.whyNone)) << chosen.whyNone.toStdString();
        }
    }
    // The escaped path leads to the socket: it is reached, and it does not answer.
    EXPECT_TRUE(SessionBusProblem(escapedBus, 100ms).contains("no answer within 0.1 s"));
}

TEST(SessionBusCheck, AnswersAtOnceOrWithinItsDeadline) {
    // A bus daemon of the test's own, so nothing here touches the user's session bus.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Error().isEmpty()) << bus.Error().toStdString();
    test::TempDir dir;
    SilentSocket silent(dir / "silent");
    ASSERT_TRUE(silent.Listening());
    // local("") yields the directory itself, a path that exists but is no socket, which gives the
    // generic "cannot reach" message.
    const auto local = [&](const char* name) {
        return "unix:path=" + QString::fromStdString((dir / name).string());
    };
    const struct {
        const char* name;
        QString address;
        const char* problem;  // "": it answers
    } cases[] = {
        {"RunningBus", bus.Address(), ""},
        {"NoSuchSocket", local("none"), "No such file or directory"},
        {"SilentBus", local("silent"), "no answer within 0.2 s"},
        {"NotASocket", local(""), "cannot reach the session bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString problem = SessionBusProblem(c.address, 200ms);
        // An empty expected problem means the address must answer within the 200 ms deadline.
        if (*c.problem == '\0')
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(c.problem)) << problem.toStdString();
    }
}

// ---- The sender

// Lines the sender reports, recorded from its thread.
class Reports {
public:
    // The lambda captures this, so a Reports object must outlive any sender that was given its
    // recorder. The sender calls it from its own thread while the test reads Lines, hence the
    // mutex.
    DesktopNotifications::Report Recorder() {
        return [this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.append(line);
        };
    }
    // The lines are copied under the lock, so the caller never reads the list while the sender's
    // thread appends to it.
    QStringList Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

class Sender : public testing::Test {
protected:
    // An ASSERT that fails in SetUp skips the test body, so no test runs against a bus that failed
    // to start.
    void SetUp() override { ASSERT_TRUE(bus_.Error().isEmpty()) << bus_.Error().toStdString(); }

    // The braces fill OutageNotice in the order summary, body, anyDown.
    OutageNotice Notice(const QString& summary, const QString& body, bool anyDown) {
        return {summary, body, anyDown};
    }

    test::PrivateSessionBus bus_;
    Reports reports_;
};

TEST_F(Sender, ShowsEachNoticeReplacingTheOneBeforeWithItsBodyEscaped) {
    test::RecordingNotificationService service(bus_.Address());
    ASSERT_TRUE(service.Error().isEmpty()) << service.Error().toStdString();
    {
        // The sender lives in this block, and both notifications are awaited before it is
        // destroyed. The checks below then read the service's record after the sender is gone.
        DesktopNotifications sender({bus_.Address(), {}}, reports_.Recorder());
        sender.Show(Notice("a<b>&c is down", "Down: a<b>&c", true));
        sender.Show(Notice("a<b>&c is back up", "Back after 20.0 s down.", false));
        // This polls for up to 10 s for both calls to reach the service; the sender delivers from
        // another thread.
        ASSERT_TRUE(test::WaitUntil([&] { return service.Notifications().size() == 2; }, 10s));
    }
    const std::vector<Notification> shown = service.Notifications();
    for (const Notification& n : shown) {
        EXPECT_EQ(n.appName, "Quorvex");
        EXPECT_EQ(n.appIcon, "quorvex");
        EXPECT_TRUE(n.actions.isEmpty());
        // An expire timeout of −1 asks the notification server to use its default.
        EXPECT_EQ(n.expireTimeout, -1);
    }
    // Only the body is escaped, because servers may read markup in the body but show the summary
    // as plain text.
    EXPECT_EQ(shown[0].summary, "a<b>&c is down") << "the summary is plain text";
    EXPECT_EQ(shown[0].body, "Down: a&lt;b&gt;&amp;c");
    // A replaces id of 0 asks for a new notification. The second then carries the id the server
    // returned for the first, so it takes that notification's place.
    EXPECT_EQ(shown[0].replacesId, 0u);
    // The urgency is 2, critical, for a notice with anyDown set, and 1, normal, for the notice
    // where all are back. These are the levels of the desktop notifications standard.
    EXPECT_EQ(shown[0].hints.value("urgency").toInt(), 2);
    EXPECT_EQ(shown[0].hintTypes.value("urgency").toString(), "uchar")
        << "a byte, as servers read it";
    EXPECT_EQ(shown[0].hints.value("category").toString(), "network.disconnected");
    EXPECT_EQ(shown[1].replacesId, shown[0].id);
    EXPECT_EQ(shown[1].hints.value("urgency").toInt(), 1);
    EXPECT_EQ(shown[1].hints.value("category").toString(), "network.connected");
    // No report line at all when the bus and the service both work.
    EXPECT_TRUE(reports_.Lines().isEmpty()) << reports_.Lines().join("\n").toStdString();
}

// No service at start: said once; each change tries again, and a service that comes later
// shows the next notice.
TEST_F(Sender, AMissingServiceIsSaidOnceAndEachChangeTriesAgain) {
    // The optional lets the service start in the middle of the test, on the same bus.
    std::optional<test::RecordingNotificationService> service;
    {
        DesktopNotifications sender({bus_.Address(), {}}, reports_.Recorder());
        // The sender says that the service is missing on its own, before any Show; the test waits
        // for that line so the count below covers what follows.
        ASSERT_TRUE(test::WaitUntil([&] { return !reports_.Lines().isEmpty(); }, 10s));
        // Three notices are shown while no service runs; the single line asserted below proves
        // that none of them adds a report.
        for (int i = 0; i < 3; ++i) sender.Show(Notice("lost", "lost", true));
        service.emplace(bus_.Address());
        ASSERT_TRUE(service->Error().isEmpty()) << service->Error().toStdString();
        // This Show comes after the service has appeared, and the wait succeeds only once it
        // reaches the service as the latest notification.
        sender.Show(Notice("shown", "shown", true));
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const auto shown = service->Notifications();
                return !shown.empty() && shown.back().summary == "shown";
            },
            10s));
    }
    const QStringList lines = reports_.Lines();
    // There is exactly one line, for the missing service, however many notices were lost.
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].contains("no notification service runs on the session bus"))
        << lines[0].toStdString();
}

// Without a bus to send to, the sender says why once and takes notices without a word; it ends
// at once, also when the bus never answered.
TEST_F(Sender, WithoutABusItSaysWhyOnce) {
    test::TempDir dir;
    SilentSocket silent(dir / "silent");
    ASSERT_TRUE(silent.Listening());
    // SilentBus expects the sender's own 2 s deadline to appear in its message. NoneChosen expects
    // the reason from the bus choice to be passed on word for word.
    const struct {
        const char* name;
        NotificationBus bus;
        const char* saying;
    } cases[] = {
        {"NoSocket",
         {"unix:path=" + QString::fromStdString((dir / "none").string()), {}},
         "No such file or directory"},
        {"SilentBus",
         {"unix:path=" + QString::fromStdString((dir / "silent").string()), {}},
         "no answer within 2 s"},
        {"NoneChosen", {{}, "the reason given"}, "the reason given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        {
            DesktopNotifications sender(c.bus, reports.Recorder());
            // The one line is awaited before the shows, so the count of 1 proves that the three
            // shows add nothing.
            ASSERT_TRUE(test::WaitUntil([&] { return !reports.Lines().isEmpty(); }, 10s));
            for (int i = 0; i < 3; ++i) sender.Show(Notice("lost", "lost", true));
        }
        const QStringList lines = reports.Lines();
        ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
        // Every case shares this prefix, whatever the cause.
        EXPECT_TRUE(lines[0].startsWith("quorvex: desktop notifications are off: "))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(c.saying)) << lines[0].toStdString();
    }
}

// ---- The notifier over simulated probes

class Notifier : public UtcTest {
protected:
    // Request 2 onwards of `address` go unanswered for `silent` requests, then it answers again.
    void AddFlakyHost(const std::string& address, unsigned silent) {
        // With silent = 4, requests 0 and 1 are answered, requests 2 to 5 get no answer, and from
        // request 6 on the host answers again.
        net_.AddHost(address, [silent](const test::SeenRequest& request, std::size_t) {
            const bool quiet = request.sequenceNumber >= 2 && request.sequenceNumber < 2 + silent;
            // An empty vector means no reply to that request. Otherwise a single reply comes back
            // after 10 ms.
            return quiet ? std::vector<test::Answer>{}
                         : std::vector<test::Answer>{test::Answer{.delay = 10ms}};
        });
    }
    // Runs the probes until every probe's history has changed `changes` times.
    bool AdvanceUntilChanged(const DelayTimeMgr& manager, std::uint64_t changes) {
        // This ends when the slowest probe has reached `changes`. The two durations bound and pace
        // the simulated advance.
        return net_.AdvanceUntil(
            [&] {
                for (const auto& probe : manager.probes)
                    if (probe->History().ChangeCount() < changes) return false;
                return true;
            },
            120s, 10ms);
    }
    // A notifier whose timer never fires within a test: the test polls.
    std::unique_ptr<OutageNotifier> Follow(const DelayTimeMgr& manager) {
        // Each notice the notifier emits is appended to notices_ for the checks.
        return std::make_unique<OutageNotifier>(
            manager, [this](const OutageNotice& notice) { notices_.push_back(notice); }, 1h);
    }

    test::SimulatedNetwork net_;
    std::vector<OutageNotice> notices_;
};

TEST_F(Notifier, OneNoticeWhenATargetGoesDownAndOneWhenItComesBack) {
    // The first target misses four requests, goes down, then comes back. The second answers
    // throughout and never changes.
    AddFlakyHost("192.0.2.1", 4);
    net_.AddHost("192.0.2.2", test::AnswerAfter(10ms));
    const auto manager = test::SimulatedManager(net_, {"192.0.2.1", "192.0.2.2"});
    manager->Start();
    const auto notifier = Follow(*manager);
    // One second in, no history has changed, so Poll must emit nothing.
    net_.Advance(1s);
    notifier->Poll();
    EXPECT_TRUE(notices_.empty()) << "a notice without a change";

    // The first change of the first target's history is its going down.
    ASSERT_TRUE(net_.AdvanceUntil([&] { return manager->probes[0]->History().ChangeCount() == 1; },
                                  60s, 10ms));
    notifier->Poll();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].summary, "192.0.2.1 is down");
    EXPECT_EQ(notices_[0].body, "Down since 2026-12-13 00:00:00.");
    EXPECT_TRUE(notices_[0].anyDown);

    ASSERT_TRUE(net_.AdvanceUntil([&] { return manager->probes[0]->History().ChangeCount() == 2; },
                                  60s, 10ms));
    notifier->Poll();
    // The second Poll finds no new change, so the count stays at 2.
    notifier->Poll();
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1].summary, "192.0.2.1 is back up");
    EXPECT_EQ(notices_[1].body, "Back after 20.0 s down.");
    EXPECT_FALSE(notices_[1].anyDown);
    manager->Stop();
}

// Eight lines (one of them twice) go down at once: one notice names five and counts the rest;
// when one comes back, its notice names the seven still down.
TEST_F(Notifier, ManyTargetsGoingDownAtOnceMakeOneNotice) {
    std::vector<std::string> targets;
    // The first target is silent for 4 requests and comes back. The other six are silent for 1000
    // requests, so they stay down for the rest of the run.
    for (int i = 1; i <= 7; ++i) {
        targets.push_back("192.0.2." + std::to_string(i));
        AddFlakyHost(targets.back(), i == 1 ? 4 : 1000);
    }
    // The second target is added again as an eighth line. Its line counts apart from the first: 8
    // down gives five names and "and 3 more".
    targets.push_back("192.0.2.2");
    const auto manager = test::SimulatedManager(net_, targets);
    manager->Start();
    const auto notifier = Follow(*manager);
    // All eight lines have changed once before the first Poll, so a single notice covers them.
    ASSERT_TRUE(AdvanceUntilChanged(*manager, 1));
    notifier->Poll();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].summary, "8 targets went down");
    EXPECT_EQ(notices_[0].body,
              "Down: 192.0.2.1, 192.0.2.2, 192.0.2.3, 192.0.2.4, 192.0.2.5 and 3 more");

    ASSERT_TRUE(net_.AdvanceUntil([&] { return manager->probes[0]->History().ChangeCount() == 2; },
                                  60s, 10ms));
    notifier->Poll();
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1].summary, "192.0.2.1 is back up");
    // After the first target comes back, seven lines are still down, named as five and "and 2
    // more".
    EXPECT_EQ(notices_[1].body,
              "Back after 20.0 s down.\nStill down: 192.0.2.2, 192.0.2.3, 192.0.2.4, 192.0.2.5, "
              "192.0.2.6 and 2 more");
    EXPECT_TRUE(notices_[1].anyDown);
    manager->Stop();
}

// A target text made to mislead: its control bytes and a right-to-left override are shown
// escaped, as the window's titles show them, and the line #2 of the same text is told apart.
TEST_F(Notifier, TargetsAreNamedAsTheWindowShowsThem) {
    // The same text is used for two lines, to check how a name is shown and how a repeated line is
    // told apart.
    const std::string hostile = "evil\x1b[2J\xe2\x80\xaemoc.elpmaxe<b>";
    const auto manager = test::SimulatedManager(net_, {hostile, hostile});
    // Here the notifier follows the manager before Start, unlike the tests above.
    const auto notifier = Follow(*manager);
    manager->Start();
    ASSERT_TRUE(AdvanceUntilChanged(*manager, 1));  // its lookup fails
    notifier->Poll();
    ASSERT_EQ(notices_.size(), 1u);
    // The body keeps <b> unescaped: NoticeFor only makes the names readable, and markup escaping
    // happens later, in the sender. The second line gets the suffix "#2".
    EXPECT_EQ(notices_[0].summary, "2 targets went down");
    EXPECT_EQ(notices_[0].body,
              "Down: evil\\x1B[2J\\u{202E}moc.elpmaxe<b>, evil\\x1B[2J\\u{202E}moc.elpmaxe<b> #2");
    manager->Stop();
}

// ---- The window

class WindowNotifications : public testing::Test {
protected:
    // What the window's test does at a tick: move the simulated time a second on, let the
    // window's own timers run, or close the window.
    enum class Step { Advance, Hold, Close };

    void SetUp() override {
        // Each test gets a runtime directory of its own, readable only by its owner, and
        // XDG_RUNTIME_DIR points the window at it.
        std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);
        environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().string());
        ASSERT_TRUE(bus_.Error().isEmpty()) << bus_.Error().toStdString();
        ASSERT_TRUE(service_.Error().isEmpty()) << service_.Error().toStdString();
    }

    // Answers all but requests 2 to 1 + `silent`, as in the notifier's tests.
    static void AddFlakyHost(test::SimulatedNetwork& network, const std::string& address,
                             unsigned silent) {
        // With silent = 4, requests 2 to 5 go unanswered and all the others get a reply after 10
        // ms.
        network.AddHost(address, [silent](const test::SeenRequest& request, std::size_t) {
            const bool quiet = request.sequenceNumber >= 2 && request.sequenceNumber < 2 + silent;
            return quiet ? std::vector<test::Answer>{}
                         : std::vector<test::Answer>{test::Answer{.delay = 10ms}};
        });
    }

    // Runs the window over `run` (on `network`) with `notifications`, doing what `script` says
    // every 10 ms once the window shows: at most 200 s of simulated time, and 20 s of waiting.
    int RunWindow(test::SimulatedNetwork& network, test::SimulatedRun& run,
                  std::optional<NotificationBus> notifications,
                  const std::function<Step()>& script) {
        // The tick fires on the event loop that InitInstance runs, so the script runs while the
        // window is open.
        QTimer tick;
        int advanced = 0, held = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Only a visible window is acted on; ticks before the window shows do nothing and
            // count nothing.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<CQuorvexDlg*>(widget);
                if (!window || !window->isVisible()) continue;
                const Step step = script();
                // The window closes when the script says so or when a budget runs out: more than
                // 200 advances, which is 200 s of simulated time, or more than 2000 holds, about
                // 20 s at 10 ms each. reject ends the window's loop, so InitInstance returns.
                if (step == Step::Close || advanced > 200 || held > 2000) {
                    window->reject();
                } else if (step == Step::Advance) {
                    ++advanced;
                    network.Advance(1s);
                } else {
                    ++held;
                }
            }
        });
        tick.start(10);
        // The app gets the run, a report callback that drops its text, the default single-instance
        // directory, and the bus or nullopt. nullopt stands for running without --notify.
        const int status = CQuorvexApp(
                               run, [](const QString&) {}, SingleInstanceGuard::DefaultDirectory(),
                               std::move(notifications))
                               .InitInstance();
        // This fails only when a budget ran out before the script asked to close.
        EXPECT_LE(advanced, 200) << "the simulated time ran out";
        EXPECT_LE(held, 2000) << "the awaited state never came";
        return status;
    }

    // How many times the probe of `row` went down or came back.
    static std::uint64_t Changes(const test::SimulatedRun& run, std::size_t row) {
        // The count is 0 until the run has created its manager, which lets the script run before
        // the window has started probing.
        return run.Manager() ? run.Manager()->probes[row]->History().ChangeCount() : 0;
    }

    test::TempDir dir_, runtime_;
    test::ScopedWorkingDirectory cwd_{dir_.Path()};
    test::ScopedEnvironment environment_;
    test::SimulatedNetwork net_;
    test::PrivateSessionBus bus_;
    // Members are initialized in the order they are declared, so bus_ is already running when
    // service_ registers on it, and dir_ exists before cwd_ changes into it.
    test::RecordingNotificationService service_{bus_.Address()};
};

// Two targets go down at the same moment, one comes back: two notifications, the second in the
// place of the first.
TEST_F(WindowNotifications, WithNotifyTargetsGoingDownAndBackAreShown) {
    AddFlakyHost(net_, "192.0.2.1", 4);
    AddFlakyHost(net_, "192.0.2.2", 1000);
    test::SimulatedRun run(net_, {"192.0.2.1", "192.0.2.2"});
    // The script advances until both targets are down and then holds until the first notification
    // arrives. Next it advances until the first target is back and holds until the second
    // notification arrives. With two notifications it closes.
    const int status = RunWindow(net_, run, NotificationBus{bus_.Address(), {}}, [&] {
        switch (service_.Notifications().size()) {
            case 0:
                return Changes(run, 0) >= 1 && Changes(run, 1) >= 1 ? Step::Hold : Step::Advance;
            case 1:
                return Changes(run, 0) >= 2 ? Step::Hold : Step::Advance;
            default:
                return Step::Close;
        }
    });
    EXPECT_EQ(status, 0);
    const std::vector<Notification> notifications = service_.Notifications();
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].summary, "2 targets went down");
    EXPECT_EQ(notifications[0].body, "Down: 192.0.2.1, 192.0.2.2");
    EXPECT_EQ(notifications[1].summary, "192.0.2.1 is back up");
    EXPECT_TRUE(notifications[1].body.endsWith("\nStill down: 192.0.2.2"))
        << notifications[1].body.toStdString();
    EXPECT_EQ(notifications[1].replacesId, notifications[0].id);
}

// Without --notify the window never even connects to the bus.
TEST_F(WindowNotifications, WithoutNotifyNothingReachesTheBus) {
    AddFlakyHost(net_, "192.0.2.1", 4);
    test::SimulatedRun run(net_, {"192.0.2.1"});
    // Without a bus, the script closes as soon as the target has gone down and come back.
    const int status = RunWindow(net_, run, std::nullopt, [&] {
        return Changes(run, 0) >= 2 ? Step::Close : Step::Advance;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Changes(run, 0), 2u);
    // The service never received a call.
    EXPECT_EQ(service_.Calls(), 0u);
    const QString name = QStringLiteral("notify-test-observer");
    {
        const QDBusConnection observer = QDBusConnection::connectToBus(bus_.Address(), name);
        // Unique names start with ':'. Only two exist, the service's connection and this observer,
        // so the window never connected to the bus.
        const QStringList names = observer.interface()->registeredServiceNames().value();
        // Unique names: the service's connection and this one.
        EXPECT_EQ(names.filter(QRegularExpression("^:")).size(), 2)
            << names.join(" ").toStdString();
    }
    // The observer connection is destroyed at the end of the block above before its name is
    // released, so later tests find no leftover connection on the bus.
    QDBusConnection::disconnectFromBus(name);
}

// Standard error, captured into a file.
class CapturedStderr {
public:
    // A copy of the original stderr is kept for the destructor. Buffered output is flushed before
    // the switch, so it still goes to the old target.
    CapturedStderr() : saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        // dup2 makes descriptor 2 refer to the file. The descriptor from open is then no longer
        // needed, while descriptor 2 keeps the file open.
        const UniqueFd file(
            ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ::dup2(file.get(), STDERR_FILENO);
    }
    // Flushing first puts every captured write into the file before stderr goes back to the saved
    // descriptor.
    ~CapturedStderr() {
        std::fflush(stderr);
        ::dup2(saved_.get(), STDERR_FILENO);
    }
    // The flush makes the file hold everything written so far before it is read whole.
    QString Text() const {
        std::fflush(stderr);
        return QString::fromStdString(dir_.Read("stderr"));
    }

private:
    test::TempDir dir_;
    UniqueFd saved_;
};

// A bus that is gone, and one without a notification service: the window runs as before, and
// standard error says once why no notification shows.
TEST_F(WindowNotifications, WithoutABusOrServiceTheWindowRunsAndSaysWhyOnce) {
    // This bus runs but has no notification service on it.
    test::PrivateSessionBus empty;
    ASSERT_TRUE(empty.Error().isEmpty()) << empty.Error().toStdString();
    const struct {
        const char* name;
        QString address;
        const char* saying;
    } cases[] = {
        {"NoBus", "unix:path=" + QString::fromStdString((runtime_ / "gone").string()),
         "desktop notifications are off: cannot reach the session bus"},
        {"NoService", empty.Address(), "no notification service runs on the session bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimulatedNetwork network;
        AddFlakyHost(network, "192.0.2.1", 4);
        test::SimulatedRun run(network, {"192.0.2.1"});
        // The capture is made anew for each case and ends with the iteration.
        CapturedStderr captured;
        const int status = RunWindow(network, run, NotificationBus{c.address, {}}, [&] {
            // The script advances until the target has gone down and come back, then holds until
            // stderr names the cause.
            if (Changes(run, 0) < 2) return Step::Advance;
            return captured.Text().contains(c.saying) ? Step::Close : Step::Hold;
        });
        EXPECT_EQ(Changes(run, 0), 2u);
        EXPECT_EQ(status, 0);
        // Exactly one occurrence, although both changes were notices that could not be shown.
        EXPECT_EQ(captured.Text().count(c.saying), 1) << captured.Text().toStdString();
    }
}

}  // namespace
}  // namespace quorvex
