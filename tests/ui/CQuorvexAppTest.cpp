// The program's start-up and shutdown: the single-instance rule between real processes,
// closing, a start without CAP_NET_RAW, and the whole program against a test host.
// Each test has its own working directory and its own guard directory (XDG_RUNTIME_DIR).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "app/ProbeRun.h"
#include "app/Version.h"
#include "i18n/StartupError.h"
#include "manager/DelayTimeMgr.h"
#include "probe/IcmpSocket.h"
#include "tests/support/Child.h"
#include "tests/support/NameServer.h"
#include "tests/support/PrivateResolver.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"
#include "ui/CQuorvexApp.h"
#include "ui/CQuorvexDlg.h"
#include "ui/SingleInstanceGuard.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

struct FatalCase {
    const char* name;
    StartupError error;
    std::vector<const char*> saying;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalStartup : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartup, NamesTheCauseAndTheCure) {
    const QString text = StartupErrorText(GetParam().error);
    for (const char* part : GetParam().saying)
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << text.toStdString();
}

boost::system::error_code Errno(int code) { return {code, boost::system::system_category()}; }

using Cause = StartupError::Cause;

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalStartup,
    testing::Values(
        FatalCase{
            "no_icmp_socket_of_either_kind",
            StartupError(Cause::NoIcmpSocket, Errno(EPERM), "ICMP socket", Errno(EACCES)),
            {"ICMP datagram socket", "raw ICMP socket", "Permission denied",
             "Operation not permitted", "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"",
             kPingGroupRangeDropIn, "CAP_NET_RAW", "sudo setcap cap_net_raw=ep /", "root"}},
        FatalCase{
            "too_many_targets",
            StartupError(Cause::TooManyTargets, Errno(EMFILE), "socket(raw)"),
            {"every target of its list", "open-file limit", "ulimit -n", "Too many open files"}},
        FatalCase{"io_service",
                  StartupError(Cause::NetworkIo, Errno(ENOMEM), "probe sockets"),
                  {"network I/O", "Cannot allocate memory"}},
        FatalCase{"worker_thread",
                  StartupError(Cause::WorkerThread, Errno(EAGAIN), "worker thread"),
                  {"worker thread", "Resource temporarily unavailable"}},
        FatalCase{"metrics_port_taken",
                  StartupError(Cause::MetricsEndpoint, Errno(EADDRINUSE), "127.0.0.1:9105"),
                  {"metrics", "127.0.0.1:9105", "Address already in use"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the real program with `args`; returns its exit code, stdout and stderr.
struct ProgramRun {
    int exitCode;
    QString out, err;
};

QProcessEnvironment Environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

ProgramRun RunProgram(const QStringList& args, const QProcessEnvironment& env = Environment()) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QUORVEX_BINARY, args);
    program.waitForFinished(static_cast<int>(test::kPatience.count()));
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

TEST(Program, AnswersVersionHelpAndBadArguments) {
    const ProgramRun version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("Quorvex %1\n").arg(QLatin1String(kVersion)));

    const ProgramRun help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part :
         {"--config FILE", "config.ini in the working directory", "~/.config/quorvex/config.ini",
          "#", "datagram sockets", "ping_group_range", kPingGroupRangeDropIn, "CAP_NET_RAW",
          "setcap", "Here, for you, Quorvex would use: ", "--text", "--metrics",
          "Report problems to"})
        EXPECT_TRUE(help.out.contains(part)) << part;

    const ProgramRun bad = RunProgram({"--bogus"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--bogus"));

    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        noDisplay.remove(name);
    const ProgramRun headless = RunProgram({}, noDisplay);
    EXPECT_EQ(headless.exitCode, 1);
    EXPECT_TRUE(headless.err.contains("no display")) << headless.err.toStdString();
    // The commands it suggests work as written: the program's own path, not a bare name.
    const QString self = QFileInfo(QUORVEX_BINARY).canonicalFilePath();
    EXPECT_TRUE(headless.err.contains("xvfb-run -a " + self + "\n")) << headless.err.toStdString();
    EXPECT_TRUE(headless.err.contains(self + " --text\n")) << headless.err.toStdString();
}

// A working directory with a target list and a guard directory of its own for each test.
class AppTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", runtime_.Path().c_str());
    }

    // Runs InitInstance over config.ini of the working directory, as the program does;
    // `whileRunning` is called once the window shows, with that window.
    int RunApp(const std::function<void(CQuorvexDlg&)>& whileRunning,
               CQuorvexApp::FatalMessage showFatal = CQuorvexApp::ShowMessageBox) {
        run_ = std::make_unique<ProbeRun>();
        run_->OpenSockets(TargetListLocation(dir_ / "config.ini"));
        return RunApp(*run_, whileRunning, std::move(showFatal));
    }

    int RunApp(RunStart& run, const std::function<void(CQuorvexDlg&)>& whileRunning,
               CQuorvexApp::FatalMessage showFatal = CQuorvexApp::ShowMessageBox) {
        QTimer poll;
        bool called = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<CQuorvexDlg*>(widget);
                if (window && window->isVisible() && !called) {
                    called = true;
                    whileRunning(*window);
                }
            }
        });
        poll.start(20);
        return CQuorvexApp(run, std::move(showFatal)).InitInstance();
    }

    // Starts the real program here, as a later instance would be.
    std::unique_ptr<QProcess> StartProgram() {
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(Environment());
        program->setWorkingDirectory(dir_.Path().c_str());
        // A process group of its own: stopped, it leaves the tests' group free of stopped
        // members, which get SIGHUP should that group be orphaned (its starter gone).
        program->setChildProcessModifier([] { ::setpgid(0, 0); });
        program->start(QUORVEX_BINARY, QStringList{});
        program->waitForStarted();
        return program;
    }

    bool GuardIsFree() {
        SingleInstanceGuard guard;
        return guard.TryAcquire(300ms).outcome == SingleInstanceGuard::Outcome::Acquired;
    }

    // Waits until a start of the real program holds the guard (its socket is there: the holder
    // listens once it has the lock) and shows its window (it catches SIGTERM then, to close the
    // window); false if it ended first.
    static bool ShowsItsWindow(QProcess& program) {
        const QString socket = SingleInstanceGuard().SocketPath();
        const auto pid = static_cast<pid_t>(program.processId());
        return test::WaitUntil(
                   [&] {
                       program.waitForFinished(10);  // brings its state up to date
                       return (QFileInfo::exists(socket) && test::CatchesSignal(pid, SIGTERM)) ||
                              program.state() == QProcess::NotRunning;
                   },
                   test::kPatience) &&
               program.state() == QProcess::Running;
    }
    // Waits for a start of the real program to end; false if it still runs after the patience.
    static bool Ends(QProcess& program) {
        return program.waitForFinished(static_cast<int>(test::kPatience.count())) ||
               program.state() == QProcess::NotRunning;
    }

    test::TempDir dir_, runtime_;
    test::ScopedWorkingDirectory cwd_{dir_.Path()};
    std::unique_ptr<ProbeRun> run_;  // the run of RunApp; its manager lives on after the window
};

// The tests that need root: files of another user, real sockets, the descriptor limit.
class AppSystem : public AppTest {};

TEST_F(AppTest, SecondStartRaisesTheFirstWindowAndEndsWithoutOne) {
    dir_.Write("config.ini", "# nothing to probe\n");
    int secondExit = -1;
    QString secondSaid;
    bool raised = false;
    const int status = RunApp([&](CQuorvexDlg& window) {
        QWidget other;  // takes the focus away, so the raise shows
        other.show();
        other.activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; },
                                    static_cast<int>(test::kPatience.count())))
            << "the other window never became active";
        auto second = StartProgram();
        while (second->state() != QProcess::NotRunning && !second->waitForFinished(10))
            QApplication::processEvents();
        secondExit = second->exitStatus() == QProcess::NormalExit ? second->exitCode() : -2;
        secondSaid = QString::fromLocal8Bit(second->readAllStandardError());
        // The holder answers once it has asked for the raise; the window system's activation
        // follows through the event queue.
        raised = QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; },
                                 static_cast<int>(test::kPatience.count()));
        window.reject();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(secondExit, 0) << secondSaid.toStdString();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(GuardIsFree());
}

// A start whose lock holder does not answer (here: stopped) says so, naming the lock, and ends
// with a failure status instead of vanishing.
TEST_F(AppTest, AHolderThatDoesNotAnswerIsReported) {
    dir_.Write("config.ini", "# nothing to probe\n");
    auto first = StartProgram();
    ASSERT_TRUE(ShowsItsWindow(*first)) << first->readAllStandardError().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGSTOP), 0);

    // The second start, here: its message (the same text goes to stderr) and its status.
    QString said;
    test::SimulatedNetwork network;
    test::SimulatedRun run(network, {"192.0.2.1"});
    const int status = CQuorvexApp(run, [&](const QString& text) { said = text; }).InitInstance();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(said.contains(SingleInstanceGuard().LockPath())) << said.toStdString();
    EXPECT_TRUE(said.contains("does not answer")) << said.toStdString();
    EXPECT_EQ(run.Manager(), nullptr) << "a start that cannot show its window started the probes";

    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(Ends(*first));
    EXPECT_EQ(first->exitCode(), 0);
}

// Another user (nobody) planted a lock and squats on the socket where the guard would lie in a
// shared directory such as /tmp, and runs a Quorvex of their own. This user's starts never use
// the shared directory: the first runs, the second raises it, the squatter hears nothing; and
// the other user's Quorvex runs beside.
TEST_F(AppSystem, AnotherUsersPlantedLockAndSocketChangeNothing) {
    QV_REQUIRE_NETWORK_PRIVILEGES();  // root: files of another user, and starting as that user
    constexpr uid_t kNobody = 65534;
    test::TempDir shared, home, theirs, theirRuntime;
    std::filesystem::permissions(shared.Path(), std::filesystem::perms(01777));
    const std::string name = "mutex_for_readcount-" + std::to_string(::getuid());
    shared.Write(name + ".lock", "4242\nquorvex\nplanted\n");
    ASSERT_EQ(::chown((shared / (name + ".lock")).c_str(), kNobody, kNobody), 0);
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (shared / (name + ".socket")).string();
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(squatter, 8), 0);
    ASSERT_EQ(::chown(socketPath.c_str(), kNobody, kNobody), 0);

    qputenv("XDG_RUNTIME_DIR", shared.Path().c_str());
    qputenv("HOME", home.Path().c_str());
    dir_.Write("config.ini", "# nothing to probe\n");
    auto first = StartProgram();
    ASSERT_TRUE(ShowsItsWindow(*first)) << first->readAllStandardError().toStdString();
    auto second = StartProgram();
    ASSERT_TRUE(Ends(*second));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(::accept(squatter, nullptr, nullptr), -1) << "the squatter heard a raise request";
    EXPECT_EQ(shared.Read(name + ".lock"), "4242\nquorvex\nplanted\n");
    ::close(squatter);

    // The other user's own Quorvex, in their own runtime directory, runs beside this user's.
    for (const test::TempDir* dir : {&theirs, &theirRuntime})
        ASSERT_EQ(::chown(dir->Path().c_str(), kNobody, kNobody), 0);
    std::filesystem::permissions(theirs.Path(), std::filesystem::perms(0755));
    theirs.Write("config.ini", "# nothing to probe\n");
    test::Child::Options options;
    options.workingDirectory = theirs.Path();
    options.environment = std::vector<std::string>{
        "PATH=/usr/bin:/bin", "HOME=" + theirs.Path().string(),
        "XDG_RUNTIME_DIR=" + theirRuntime.Path().string(), "QT_QPA_PLATFORM=offscreen"};
    for (auto& setting : test::SanitizerEnvironment()) options.environment->push_back(setting);
    test::Child other(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", QUORVEX_BINARY},
        theirs / "output.txt", options);
    EXPECT_FALSE(other.WaitFor(1500ms)) << other.Output();
    other.Signal(SIGTERM);
    EXPECT_TRUE(other.WaitFor(test::kPatience));
    EXPECT_EQ(other.Status(), 0) << other.Output();

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(Ends(*first));
    EXPECT_EQ(first->exitCode(), 0);
}

// Lookups hold nothing up: names that a name server answers late, never, or only after failing
// leave the window's first showing as fast as without them, and a literal target listed with
// them gets its figures at once. A failed lookup shows in the name's row (full loss, and why in
// its tooltip) and is tried again 5 s later.
class Lookups : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        QV_REQUIRE_NETWORK_PRIVILEGES();
        QV_REQUIRE_PRIVATE_RESOLVER();
        std::string why;
        host_ = test::TestHost::Create(&why);
        if (!host_) QV_SKIP_OR_FAIL(why);
        responder_ = std::make_unique<test::Responder>(*host_, test::AnswerAfter(20ms));
        ASSERT_EQ(responder_->Error(), "");
    }

    // Starts the name server with `names` and points this process's resolver at it.
    void Serve(std::map<std::string, test::NameScript> names, test::ResolverOptions options) {
        names_ = std::make_unique<test::NameServer>(*host_, std::move(names));
        ASSERT_EQ(names_->Error(), "");
        ASSERT_TRUE(test::PointResolverAt(names_->Address(), options));
    }

    // Runs the window over `list`; `whileRunning` gets the window and how long it took to show.
    int Run(const std::string& list,
            const std::function<void(CQuorvexDlg&, std::chrono::milliseconds)>& whileRunning) {
        dir_.Write("config.ini", list);
        const auto started = std::chrono::steady_clock::now();
        return RunApp([&](CQuorvexDlg& window) {
            whileRunning(window, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started));
        });
    }

    // Lets the window refresh until `condition` holds; false after `timeout`.
    static bool ShowsWithin(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    static QString Cell(CQuorvexDlg& window, int row, int column) {
        return window.Table()->model()->index(row, column).data().toString();
    }
    // What a row's tooltip reads, as plain text with ordinary spaces.
    static QString Tooltip(CQuorvexDlg& window, int row) {
        const QString html =
            window.Table()->model()->index(row, 0).data(Qt::ToolTipRole).toString();
        return QTextDocumentFragment::fromHtml(html).toPlainText().replace(QChar::Nbsp, ' ');
    }
    // The literal target listed first shows its real figures: no loss, about 20 ms.
    static bool LiteralHasItsFigures(CQuorvexDlg& window) {
        const int average = Cell(window, 0, 1).section(' ', 0, 0).toInt();
        return Cell(window, 0, 5) == "0%" && average >= 20 - 15 && average <= 20 + 15;
    }

    std::unique_ptr<test::TestHost> host_;
    std::unique_ptr<test::Responder> responder_;
    std::unique_ptr<test::NameServer> names_;
};

TEST_F(Lookups, TwentyNamesThatNeverResolveHoldNothingUp) {
    std::map<std::string, test::NameScript> dead;
    std::string list = host_->Address() + "\n";
    for (int i = 0; i < 20; ++i) {
        dead["dead-" + std::to_string(i) + ".test"] = test::NeverAnswer();
        list += "dead-" + std::to_string(i) + ".test\n";
    }
    // glibc's defaults: 5 s per query, twice: each name holds a lookup for 10 s.
    Serve(dead, {.timeoutSeconds = 5, .attempts = 2});
    std::chrono::milliseconds shownAfter{};
    bool literal = false, secondStartEnded = false;
    int secondStatus = -1;
    std::chrono::steady_clock::duration signalToEnd{};
    std::chrono::steady_clock::time_point signalled;
    const int status = Run(list, [&](CQuorvexDlg& window, std::chrono::milliseconds shown) {
        shownAfter = shown;
        EXPECT_EQ(window.Table()->model()->rowCount(), 21);
        literal = ShowsWithin([&] { return LiteralHasItsFigures(window); }, 3s);
        EXPECT_EQ(Tooltip(window, 1), "dead-0.test\nlooking the name up");
        // A second start, while every lookup still waits, raises this window and ends.
        auto second = StartProgram();
        // Polls the state: once the event loop has seen the end, waitForFinished says false.
        secondStartEnded = ShowsWithin(
            [&] { return second->state() == QProcess::NotRunning || second->waitForFinished(0); },
            10s);
        secondStatus = second->exitCode();
        // So does a signal: the window closes at once.
        signalled = std::chrono::steady_clock::now();
        ::kill(::getpid(), SIGTERM);
    });
    signalToEnd = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(status, 0);
    // Neither waits for the lookups' 10 s.
    EXPECT_LT(shownAfter, test::kLate);
    EXPECT_TRUE(literal);
    EXPECT_TRUE(secondStartEnded);
    EXPECT_EQ(secondStatus, 0);
    EXPECT_LT(signalToEnd, test::kLate);
}

TEST_F(Lookups, ANameAnsweredLateStartsWhenItResolvesAndLosesNothing) {
    constexpr auto kAnswered = test::kLate + 1s;
    Serve({{"late.test", test::AnswerAddress(host_->Address(), kAnswered)}},
          {.timeoutSeconds = 10, .attempts = 1});
    const int status =
        Run(host_->Address() + "\nlate.test\n",
            [&](CQuorvexDlg& window, std::chrono::milliseconds shown) {
                EXPECT_LT(shown, test::kLate);
                EXPECT_TRUE(ShowsWithin([&] { return LiteralHasItsFigures(window); }, test::kLate));
                // Resolved once answered; its first recorded reply follows.
                EXPECT_TRUE(ShowsWithin([&] { return Cell(window, 1, 1) != "0 ms"; },
                                        kAnswered + test::kLate));
                EXPECT_EQ(Cell(window, 1, 5), "0%");
                window.reject();
            });
    EXPECT_EQ(status, 0);
    const ProbeStatistics name = DelayTimeMgr::GetInstance().probes[1]->Statistics();
    EXPECT_EQ(name.lostCount, 0u);
    EXPECT_EQ(name.state, ProbeState::Probing);
}

TEST_F(Lookups, AFailedLookupShowsWhyAndIsTriedAgainFiveSecondsLater) {
    Serve({{"flaky.test", test::FailThenAnswer(1, test::Rcode::ServFail, host_->Address())}},
          {.timeoutSeconds = 1, .attempts = 1});
    const int status = Run(
        host_->Address() + "\nflaky.test\n", [&](CQuorvexDlg& window, std::chrono::milliseconds) {
            EXPECT_TRUE(ShowsWithin([&] { return Cell(window, 1, 5) == "100%"; }, 3s));
            EXPECT_TRUE(Tooltip(window, 1).startsWith("flaky.test\nlookup failed: "))
                << Tooltip(window, 1).toStdString();
            EXPECT_TRUE(ShowsWithin([&] { return LiteralHasItsFigures(window); }, 2s));
            // The retry resolves: the row converges to the true figures.
            EXPECT_TRUE(ShowsWithin([&] { return Cell(window, 1, 1) != "0 ms"; }, 9s));
            EXPECT_EQ(Tooltip(window, 1), "flaky.test");
            window.reject();
        });
    EXPECT_EQ(status, 0);
    const auto queries = names_->QueriesFor("flaky.test");
    ASSERT_GE(queries.size(), 2u);
    const auto retry = queries[1].at - queries[0].at;
    EXPECT_GE(retry, DelayTimeProbe::kLookupRetry);
    EXPECT_LT(retry, DelayTimeProbe::kLookupRetry + test::kLate);
    const ProbeStatistics name = DelayTimeMgr::GetInstance().probes[1]->Statistics();
    EXPECT_EQ(name.lostCount, 1u);  // the one failed lookup
    EXPECT_GE(name.replyCount, 1u);
}

TEST_F(AppTest, TwoStartsAtTheSameMomentGiveOneWindow) {
    dir_.Write("config.ini", "# nothing to probe\n");
    auto first = StartProgram();
    auto second = StartProgram();
    // Until one has ended; waitForFinished also brings each QProcess's state up to date.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            first->waitForFinished(10);
            second->waitForFinished(10);
            return first->state() == QProcess::NotRunning ||
                   second->state() == QProcess::NotRunning;
        },
        test::kPatience));
    const bool firstRuns = first->state() == QProcess::Running;
    const bool secondRuns = second->state() == QProcess::Running;
    EXPECT_NE(firstRuns, secondRuns) << "exactly one start must keep running";
    QProcess& ended = firstRuns ? *second : *first;
    QProcess& running = firstRuns ? *first : *second;
    EXPECT_EQ(ended.exitCode(), 0);
    ASSERT_TRUE(ShowsItsWindow(running));
    // Closing by signal takes the normal way out: worker joined, guard released, status 0.
    ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
    ASSERT_TRUE(Ends(running));
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
    EXPECT_TRUE(GuardIsFree());
}

TEST_F(AppTest, ClosingStopsTheWorkerAndReleasesTheGuard) {
    dir_.Write("config.ini", "# nothing to probe\n");
    test::SimulatedNetwork network;
    test::SimulatedRun run(network, {"192.0.2.1"});
    int threadsWhileRunning = 0;
    bool running = false;
    const int status = RunApp(run, [&](CQuorvexDlg& window) {
        threadsWhileRunning = test::ThreadCount();
        running = run.Manager() && run.Manager()->Running();
        window.reject();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(running);
    EXPECT_FALSE(run.Manager()->Running());
    EXPECT_EQ(test::ThreadCount(), threadsWhileRunning - 1) << "the worker thread was not joined";
    EXPECT_TRUE(GuardIsFree());

    // A start right afterwards runs normally.
    auto next = StartProgram();
    ASSERT_TRUE(ShowsItsWindow(*next)) << "the next start did not run";
    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    ASSERT_TRUE(Ends(*next));
    EXPECT_EQ(next->exitCode(), 0);
}

TEST_F(AppSystem, LongListGetsTheDescriptorsItNeeds) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string list;
    for (int i = 0; i < 400; ++i) list += "127.0.3." + std::to_string(1 + i % 250) + "\n";
    dir_.Write("config.ini", list);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;  // fewer than the list needs
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    int rows = 0;
    QString fatal;
    const int status = RunApp(
        [&](CQuorvexDlg& window) {
            rows = window.Table()->model()->rowCount();
            window.reject();
        },
        [&](const QString& text) { fatal = text; });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fatal.toStdString(), "");
    EXPECT_EQ(rows, 400);
}

class AppWithoutRawSockets : public AppTest {
protected:
    // The user's network for the children below: a client namespace whose ping_group_range
    // allows ICMP datagram sockets to every group, or to none.
    void MakeNetwork(bool allowsPingSockets) {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        std::string why;
        host_ = test::TestHost::Create(
            &why, {.clientNamespace = true, .clientAllowsPingSockets = allowsPingSockets});
        if (!host_) QV_SKIP_OR_FAIL(why);
    }

    // Moves this thread, and the threads it starts, into the user's network.
    bool EnterNetwork() {
        const int fd = ::open(("/var/run/netns/" + host_->ClientName()).c_str(), O_RDONLY);
        const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        return entered;
    }

    // In a child without CAP_NET_RAW: 0 when the start ended with status 1 after exactly one
    // message, with no window on screen and the guard released.
    int StartWithoutNetRaw() {
        if (!EnterNetwork()) return 2;
        if (!test::DropNetRaw()) return 3;
        int shown = 0, windows = 0;
        const int status = RunApp([](CQuorvexDlg& window) { window.reject(); },
                                  [&](const QString&) {
                                      ++shown;
                                      for (QWidget* w : QApplication::topLevelWidgets())
                                          windows += w->isVisible();
                                  });
        return status == 1 && shown == 1 && windows == 0 && GuardIsFree() ? 0 : 4;
    }

    // In a child, as the unprivileged user nobody: 0 when the window shows the test host's
    // delay, measured over ICMP datagram sockets.
    int StartAsNobody() {
        if (!EnterNetwork()) return 2;
        for (const test::TempDir* dir : {&dir_, &runtime_})
            if (::chown(dir->Path().c_str(), kNobody, kNobody) != 0) return 3;
        if (::chmod((dir_ / "config.ini").c_str(), 0644) != 0) return 3;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 4;
        int average = 0;
        const int status = RunApp([&](CQuorvexDlg& window) {
            const QAbstractItemModel& model = *window.Table()->model();
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (average == 0 && std::chrono::steady_clock::now() < deadline) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
                average = model.index(0, 1).data().toString().section(' ', 0, 0).toInt();
            }
            window.reject();
        });
        if (status != 0) return 5;
        if (DelayTimeMgr::GetInstance().SocketKind() != IcmpSocketKind::Datagram) return 6;
        return average >= 30 - 15 && average <= 30 + 15 ? 0 : 7;
    }

    static constexpr uid_t kNobody = 65534;
    std::unique_ptr<test::TestHost> host_;
};

TEST_F(AppWithoutRawSockets, StartEndsWithTheCauseAndBothCures) {
    MakeNetwork(false);
    if (IsSkipped() || HasFatalFailure()) return;
    dir_.Write("config.ini", "127.0.0.1\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same text goes to stderr, with the program's real path in the setcap command.
    EXPECT_EXIT(std::_Exit(StartWithoutNetRaw()), testing::ExitedWithCode(0),
                "cannot open an ICMP socket(.|\n)*ping_group_range(.|\n)*setcap cap_net_raw=ep /");
}

// Where the system allows unprivileged ICMP, a user without any privilege runs Quorvex as is.
TEST_F(AppWithoutRawSockets, UnprivilegedUserSeesTheTableFillOverDatagramSockets) {
    MakeNetwork(true);
    if (IsSkipped() || HasFatalFailure()) return;
    test::Responder responder(*host_, test::AnswerAfter(30ms));
    ASSERT_EQ(responder.Error(), "");
    dir_.Write("config.ini", host_->Address() + "\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(StartAsNobody()), testing::ExitedWithCode(0), "");
}

TEST_F(AppSystem, WholeProgramShowsTheTestHostsDelay) {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string why;
    auto host = test::TestHost::Create(&why);
    if (!host) QV_SKIP_OR_FAIL(why);
    test::Responder responder(*host, test::AnswerAfter(40ms));
    ASSERT_EQ(responder.Error(), "");
    dir_.Write("config.ini", "#test host\n" + host->Address() + "\n");

    QString target, average, loss;
    const int status = RunApp([&](CQuorvexDlg& window) {
        const QAbstractItemModel& model = *window.Table()->model();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (model.index(0, 1).data().toString().section(' ', 0, 0).toInt() == 0 &&
               std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        target = model.index(0, 0).data().toString();
        average = model.index(0, 1).data().toString();
        loss = model.index(0, 5).data().toString();
        window.close();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(target, QString::fromStdString(host->Address()));
    EXPECT_GE(average.section(' ', 0, 0).toInt(), 40 - 15) << average.toStdString();
    EXPECT_LE(average.section(' ', 0, 0).toInt(), 40 + 15) << average.toStdString();
    EXPECT_EQ(loss, "0%");
    EXPECT_TRUE(GuardIsFree());
}

}  // namespace
}  // namespace quorvex
