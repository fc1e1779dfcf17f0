// The terminal view itself, over probes of namespace test hosts: in a real pseudo-terminal (the
// table in place on the alternate screen, fitted to the size and following a resize) and into a
// pipe (time stamp lines, no escape byte), ended by its duration, by SIGINT or by the output
// going away, with the exit status the probes call for. Over probes of a simulated network, in
// both charsets: sub-millisecond delays, the strip and the last minute's loss.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "i18n/StartupError.h"
#include "i18n/Translation.h"
#include "manager/DelayTimeMgr.h"
#include "manager/ProbeRow.h"
#include "tests/support/Child.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/SimulatedNetwork.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"
#include "tests/text/DisplayCells.h"
#include "tests/text/LineWords.h"
#include "tests/text/ScopedLocale.h"
#include "text/PreciseFigures.h"
#include "text/TerminalTable.h"
#include "text/TerminalView.h"

namespace quorvex {
namespace {

using test::kEllipsis;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "At once" is well within one refresh.
constexpr auto kRefresh = kRefreshInterval;
// Long enough for every probe's first reply (they start over half a second) and a few tables.
constexpr auto kFewTables = 10s;

const std::string kEnterAlternateScreen = "\x1b[?1049h";
const std::string kLeaveAlternateScreen = "\x1b[?1049l";
const std::string kShowCursor = "\x1b[?25h";

// Reads a descriptor on a thread of its own until end of stream (or EIO: a pseudo-terminal whose
// other side closed) or until destroyed; closes it then.
class Drain {
public:
    explicit Drain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool WaitFor(const std::function<bool(const std::string&)>& seen,
                 std::chrono::milliseconds timeout) const {
        return test::WaitUntil([&] { return seen(Text()); }, timeout);
    }
    // Waits until the stream has ended, then returns all of it.
    std::string All() {
        test::WaitUntil([this] { return ended_.load(); }, 10s);
        return Text();
    }

private:
    void Run() {
        char buffer[65536];
        while (!stop_) {
            pollfd readable = {fd_, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) break;
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        }
        ended_ = true;
    }

    const int fd_;
    std::atomic<bool> stop_{false}, ended_{false};
    mutable std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string WithoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// The lines of the last complete in-place frame (home ... erase below) in a terminal's output.
std::vector<std::string> LastFrame(const std::string& output) {
    const std::size_t end = output.rfind("\x1b[J");
    if (end == std::string::npos) return {};
    const std::size_t home = output.rfind("\x1b[H", end);
    if (home == std::string::npos) return {};
    std::vector<std::string> lines;
    for (std::string line :
         Split(WithoutCarriageReturns(output.substr(home + 3, end - home - 3)), "\n")) {
        if (line.starts_with("\x1b[K")) line.erase(0, 3);
        lines.push_back(line);
    }
    return lines;
}

// Whether the line of a target starts with it (or, elided, a part of it) and goes on with the
// figures PreciseFigures writes for `statistics`, in order; the last minute's loss and the strip
// may follow.
::testing::AssertionResult RowShows(const std::string& line, const std::string& target,
                                    const ProbeStatistics& statistics) {
    std::vector<std::string> expected;
    for (const std::string& figure : PreciseFigures(statistics))
        for (const test::Word& word : test::Words(figure)) expected.push_back(word.text);
    const std::vector<test::Word> words = test::Words(line);
    if (words.size() < 1 + expected.size() || words.size() > 3 + expected.size())
        return ::testing::AssertionFailure() << "\"" << line << "\" is not one row";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (words[1 + i].text != expected[i])
            return ::testing::AssertionFailure()
                   << "\"" << line << "\" has " << words[1 + i].text << " for " << expected[i];
    }
    const std::string& shown = words[0].text;
    const bool whole = shown == target;
    const bool elided = shown.ends_with(kEllipsis) &&
                        target.starts_with(shown.substr(0, shown.size() - kEllipsis.size()));
    if (!whole && !elided)
        return ::testing::AssertionFailure() << "\"" << shown << "\" is not " << target;
    return ::testing::AssertionSuccess();
}

// Whether a row shows a recorded delay: the target has answered.
bool ShowsADelay(const std::string& line) { return line.find(" ms") != std::string::npos; }

// Whether `line` is a time stamp line: ISO 8601 local time with the offset.
bool IsTimeStamp(std::string_view line) {
    constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd+dd:dd";  // d: a digit, +: + or -
    if (line.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const char c = line[i];
        const bool ok = kForm[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                        : kForm[i] == '+' ? c == '+' || c == '-'
                                          : c == kForm[i];
        if (!ok) return false;
    }
    return true;
}

// The helper program as a job in a new terminal session, the way a shell runs it: the session's
// leader (standing in for the shell) starts it in a process group of its own, makes that the
// terminal's foreground group and waits for its end, exiting with its status. So what is typed at
// the pseudo-terminal (Ctrl+Z, Ctrl+C) and a resize reach the job as signals from the kernel, and
// Ctrl+Z can stop it: the kernel does not stop an orphaned process group, which a session leader
// alone would be.
class TerminalJob {
public:
    TerminalJob(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                const winsize& size) {
        std::vector<char*> args, env;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        for (const std::string& var : environment) env.push_back(const_cast<char*>(var.c_str()));
        args.push_back(nullptr);
        env.push_back(nullptr);
        winsize initial = size;
        leader_ = ::forkpty(&master_, nullptr, nullptr, &initial);
        if (leader_ == 0) RunLeader(args.data(), env.data());  // async-signal-safe calls only
        if (master_ >= 0) ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }
    ~TerminalJob() {
        if (leader_ > 0 && !ended_) {
            if (const pid_t job = Job(); job > 0) ::kill(job, SIGKILL);
            ::kill(leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
    }
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    bool Started() const { return leader_ > 0 && master_ >= 0; }
    int Master() const { return master_; }  // the caller closes it
    // The job's process (its group's leader) once it is the terminal's foreground; else 0.
    pid_t Job() const {
        const pid_t group = ::tcgetpgrp(master_);
        return group > 0 && group != leader_ ? group : 0;
    }
    // Types `keys` at the terminal.
    bool Type(std::string_view keys) const {
        return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Whether the job is stopped, from its state in /proc/PID/stat.
    bool JobStopped() const {
        std::ifstream stat("/proc/" + std::to_string(Job()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t name = text.rfind(')');
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'T';
    }
    // The job's exit status, or nothing when it has not ended within `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        int status = 0;
        if (!test::WaitUntil([&] { return ::waitpid(leader_, &status, WNOHANG) == leader_; },
                             timeout))
            return std::nullopt;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    [[noreturn]] static void RunLeader(char** args, char** env) {
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::execve(args[0], args, env);
            ::_exit(127);
        }
        if (job < 0) ::_exit(126);
        ::setpgid(job, job);  // in both processes, whichever runs first
        ::tcsetpgrp(STDIN_FILENO, job);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    pid_t leader_ = -1;
    int master_ = -1;
    bool ended_ = false;
};

// The sanitizers' settings, for a helper built with them.
class TerminalView : public testing::Test {
protected:
    void SetUp() override { QV_REQUIRE_NETWORK_PRIVILEGES(); }

    // A test host whose responder answers every request after 20 ms, or, not `answering`, one
    // that never answers; returns its address.
    std::string AddHost(bool answering) {
        std::string why;
        auto host = test::TestHost::Create(&why);
        if (!host) {
            ADD_FAILURE() << why;
            return {};
        }
        if (answering) {
            responders_.push_back(
                std::make_unique<test::Responder>(*host, test::AnswerAfter(20ms)));
            EXPECT_EQ(responders_.back()->Error(), "");
        }
        hosts_.push_back(std::move(host));
        return hosts_.back()->Address();
    }

    // A started manager over `targets`, written as config.ini of a temporary directory.
    std::unique_ptr<DelayTimeMgr> StartManager(const std::vector<std::string>& targets) {
        std::string list;
        for (const std::string& target : targets) list += target + "\n";
        dir_.Write("config.ini", list);
        auto manager = std::make_unique<DelayTimeMgr>(dir_ / "config.ini");
        manager->Start();
        return manager;
    }

    // Runs the view on a thread; the future gives its exit status.
    static std::future<int> Run(const DelayTimeMgr& manager, TerminalViewOptions options) {
        return std::async(std::launch::async,
                          [&manager, options] { return RunTerminalView(manager, options); });
    }

    // Waits until every probe has answered, the manager's own report of it.
    static bool AllAnswered(const DelayTimeMgr& manager) {
        return test::WaitUntil(
            [&] {
                for (const auto& probe : manager.probes)
                    if (!probe->Statistics().answered) return false;
                return true;
            },
            kFewTables);
    }

    test::TempDir dir_;
    std::vector<std::unique_ptr<test::TestHost>> hosts_;
    std::vector<std::unique_ptr<test::Responder>> responders_;
};

TEST_F(TerminalView, InAPseudoTerminalRedrawsInPlaceFollowsAResizeAndLeavesTheFinalTable) {
    test::ScopedLanguage chinese("zh_CN");
    const std::vector<std::string> targets = {AddHost(true), AddHost(true)};
    auto manager = StartManager(targets);
    int master = -1, terminal = -1;
    winsize size = {30, 100, 0, 0};
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    Drain output(master);
    std::future<int> status = Run(*manager, {terminal, std::nullopt});

    // The table appears on the alternate screen with the cursor hidden, as wide as the terminal,
    // its figures those of the probes.
    ASSERT_TRUE(AllAnswered(*manager));
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) {
            const auto frame = LastFrame(text);
            return frame.size() == 3 && ShowsADelay(frame[1]) && ShowsADelay(frame[2]);
        },
        kFewTables))
        << output.Text();
    EXPECT_TRUE(output.Text().starts_with(kEnterAlternateScreen + "\x1b[?25l"));
    std::vector<std::string> frame = LastFrame(output.Text());
    const auto titles = ColumnTitles();
    EXPECT_TRUE(frame[0].starts_with(titles[0].toStdString()));
    EXPECT_NE(frame[0].find(titles[5].toStdString()), std::string::npos);
    EXPECT_TRUE(frame[0].ends_with(TerminalTable::OwnTitles()[1].toStdString())) << frame[0];
    for (std::size_t row = 0; row < targets.size(); ++row) {
        SCOPED_TRACE(frame[1 + row]);
        EXPECT_TRUE(frame[1 + row].starts_with(targets[row] + " "));
        // The target, four delays, the loss of the run and of the last minute, the strip.
        const std::vector<test::Word> words = test::Words(frame[1 + row]);
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[9].text, "0%");
        EXPECT_EQ(words[10].text, "0%");
    }
    for (const std::string& line : frame) EXPECT_LE(test::DisplayWidth(line), 100) << line;

    // 44 columns: column 0 gives way, the figures stay whole.
    size.ws_col = 44;
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    ::kill(::getpid(), SIGWINCH);
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) {
            const auto lines = LastFrame(text);
            return lines.size() == 3 && lines[1].find(kEllipsis) != std::string::npos;
        },
        3 * kRefresh))
        << output.Text();
    frame = LastFrame(output.Text());
    for (const std::string& line : frame) EXPECT_LE(test::DisplayWidth(line), 44) << line;

    // Figures frozen, then Ctrl+C: the view ends at once with the final table in the normal
    // screen, the cursor shown again.
    manager->Stop();
    const auto interrupted = Clock::now();
    ::kill(::getpid(), SIGINT);
    ASSERT_EQ(status.wait_for(kRefresh), std::future_status::ready);
    EXPECT_LT(Clock::now() - interrupted, kRefresh);
    EXPECT_EQ(status.get(), 0);
    ::close(terminal);
    const std::string all = output.All();
    const std::size_t left = all.rfind(kLeaveAlternateScreen);
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(all.rfind(kShowCursor, left), std::string::npos);
    const std::string final =
        WithoutCarriageReturns(all.substr(left + kLeaveAlternateScreen.size()));
    EXPECT_EQ(final.find('\x1b'), std::string::npos) << "escape bytes in the final table";
    const auto lines = Split(final, "\n");
    ASSERT_EQ(lines.size(), 1 + targets.size() + 1) << final;  // and the last line's end
    for (std::size_t row = 0; row < targets.size(); ++row) {
        EXPECT_LE(test::DisplayWidth(lines[1 + row]), 44);
        EXPECT_TRUE(RowShows(lines[1 + row], targets[row], manager->probes[row]->Statistics()));
    }
}

TEST_F(TerminalView, IntoAPipeWritesTimeStampedTablesWithoutEscapesAndEndsAtOnceOnSigint) {
    const std::vector<std::string> targets = {AddHost(true)};
    auto manager = StartManager(targets);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Drain output(ends[0]);
    std::future<int> status = Run(*manager, {ends[1], std::nullopt});

    const auto tables = [](const std::string& text) {
        int count = 0;
        for (const std::string& line : Split(text, "\n")) count += IsTimeStamp(line);
        return count;
    };
    ASSERT_TRUE(AllAnswered(*manager));
    ASSERT_TRUE(
        output.WaitFor([&](const std::string& text) { return tables(text) >= 2; }, kFewTables));
    manager->Stop();
    const auto interrupted = Clock::now();
    ::kill(::getpid(), SIGINT);
    ASSERT_EQ(status.wait_for(kRefresh), std::future_status::ready);
    EXPECT_LT(Clock::now() - interrupted, kRefresh);
    EXPECT_EQ(status.get(), 0);
    ::close(ends[1]);

    const std::string all = output.All();
    for (char byte : all) {
        EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
        if (HasFailure()) break;
    }
    // Every table: a time stamp line, the titles, one row per target.
    std::vector<std::string> lines = Split(all, "\n");
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size() % (2 + targets.size()), 0u) << all;
    const auto titles = ColumnTitles();
    for (std::size_t at = 0; at < lines.size(); at += 2 + targets.size()) {
        EXPECT_TRUE(IsTimeStamp(lines[at])) << lines[at];
        EXPECT_TRUE(lines[at + 1].starts_with(titles[0].toStdString())) << lines[at + 1];
    }
    // The last one, printed after the signal, has the probes' final figures.
    EXPECT_TRUE(RowShows(lines.back(), targets[0], manager->probes[0]->Statistics()));
}

struct StatusCase {
    const char* name;
    std::vector<bool> answering;  // per target
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class TerminalViewStatus : public TerminalView, public testing::WithParamInterface<StatusCase> {};

// --duration: the view ends when it runs out, and says whether every target answered.
TEST_P(TerminalViewStatus, EndsAfterTheDurationWithTheStatusOfTheProbes) {
    std::vector<std::string> targets;
    for (bool answering : GetParam().answering) targets.push_back(AddHost(answering));
    auto manager = StartManager(targets);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Drain output(ends[0]);
    constexpr auto kDuration = 2500ms;

    const auto start = Clock::now();
    const int status = RunTerminalView(*manager, {ends[1], kDuration});
    const auto took = Clock::now() - start;
    ::close(ends[1]);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_GE(took, kDuration);
    // Not after the 5 s reply timeout of a host that does not answer.
    EXPECT_LT(took, kDuration + test::kLate);
    // Tables at 1 s and 2 s, and the final one: none a refresh late.
    const std::string all = output.All();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3 * (2 + targets.size())) << all;
}

const StatusCase kStatusCases[] = {
    {"all_answer", {true, true}, 0},
    {"one_never_answers", {true, false}, 1},
    {"none_answers", {false}, 1},
    {"empty_list", {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalViewStatus, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away ends the view (EPIPE, SIGPIPE ignored for the run) long before its
// duration, with the status of a failed output; the process's signal dispositions are as before.
TEST_F(TerminalView, EndsWhenTheOutputGoesAndRestoresTheSignalDispositions) {
    auto manager = StartManager({AddHost(true)});
    struct sigaction before[3];
    const int watched[3] = {SIGPIPE, SIGINT, SIGWINCH};
    for (int i = 0; i < 3; ++i) ::sigaction(watched[i], nullptr, &before[i]);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::future<int> status = Run(*manager, {ends[1], std::chrono::minutes(1)});
    pollfd readable = {ends[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "no first table";
    ::close(ends[0]);

    ASSERT_EQ(status.wait_for(2 * kRefresh), std::future_status::ready);
    EXPECT_EQ(status.get(), kOutputFailedStatus);
    ::close(ends[1]);
    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        ::sigaction(watched[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << "signal " << watched[i];
    }
}

// Everything `fd` holds now, without waiting.
std::string ReadAvailable(int fd) {
    std::string text;
    char buffer[4096];
    pollfd readable = {fd, POLLIN, 0};
    while (::poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN) != 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The view over an empty list (no probe, so no privilege needed), for what depends on its output
// alone.
class TerminalViewOutput : public testing::Test {
protected:
    void SetUp() override {
        dir_.Write("config.ini", "");
        manager_ = std::make_unique<DelayTimeMgr>(dir_ / "config.ini");
        manager_->Start();
    }

    test::TempDir dir_;
    std::unique_ptr<DelayTimeMgr> manager_;
};

struct FailingOutputCase {
    const char* name;
    // Opens the output in `dir`; any other descriptor it needs open meanwhile goes to `keep`.
    std::function<int(const test::TempDir& dir, std::vector<int>& keep)> open;
    int error;          // the write's errno
    const char* named;  // in the line on stderr; nullptr: no line
};

void PrintTo(const FailingOutputCase& c, std::ostream* os) { *os << c.name; }

class TerminalViewFailingOutput : public TerminalViewOutput,
                                  public testing::WithParamInterface<FailingOutputCase> {};

// An output that fails ends the view with a status of its own (EX_IOERR), said on stderr in one
// line naming the output and the error, except for a reader that left: a `| head` user expects
// silence there, as from every program of a pipeline that dies of SIGPIPE.
TEST_P(TerminalViewFailingOutput, EndsWithItsOwnStatusAndSaysWhichOutputAndWhy) {
    const FailingOutputCase& c = GetParam();
    std::vector<int> keep;
    const int output = c.open(dir_, keep);
    ASSERT_GE(output, 0) << std::strerror(errno);
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunTerminalView(*manager_, {output, std::chrono::seconds(30), errors[1]});
    });
    // The first write, at once on a terminal and after a second in a log, fails.
    ASSERT_EQ(status.wait_for(5 * kRefresh), std::future_status::ready) << "the view goes on";
    EXPECT_EQ(status.get(), kOutputFailedStatus);
    const std::string said = ReadAvailable(errors[0]);
    for (int fd : {output, errors[0], errors[1]}) ::close(fd);
    for (int fd : keep) ::close(fd);
    if (c.named == nullptr) {
        EXPECT_EQ(said, "");
        return;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    EXPECT_NE(said.find(std::generic_category().message(c.error)), std::string::npos) << said;
}

const FailingOutputCase kFailingOutputCases[] = {
    {"device_full",
     [](const test::TempDir&, std::vector<int>&) {
         return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
     },
     ENOSPC, "/dev/full"},
    {"pipe_whose_reader_left",
     [](const test::TempDir&, std::vector<int>&) {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
     },
     EPIPE, nullptr},
    {"terminal_hung_up",
     [](const test::TempDir&, std::vector<int>&) {
         int master = -1, terminal = -1;
         if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return -1;
         ::close(master);  // the terminal emulator went away
         return terminal;
     },
     EIO, "descriptor"},
    {"file_open_for_reading_only",
     [](const test::TempDir& dir, std::vector<int>&) {
         dir.Write("table.log", "");
         return ::open((dir / "table.log").c_str(), O_RDONLY | O_CLOEXEC);
     },
     EBADF, "table.log"},
    // A name that holds control characters is said escaped, never passed to the terminal.
    {"file_with_an_escape_in_its_name",
     [](const test::TempDir& dir, std::vector<int>&) {
         dir.Write("\x1b[2J.log", "");
         return ::open((dir / "\x1b[2J.log").c_str(), O_RDONLY | O_CLOEXEC);
     },
     EBADF, "\\x1B[2J.log"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalViewFailingOutput, testing::ValuesIn(kFailingOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlockedOutputCase {
    const char* name;
    // Makes an output that takes nothing more; `reader` gets the other end, whose end unblocks it.
    std::function<int(int& reader)> open;
};

void PrintTo(const BlockedOutputCase& c, std::ostream* os) { *os << c.name; }

// Writes into `fd` until it takes no more, on a non-blocking description of its own.
bool Fill(int fd) {
    const int own =
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return false;
    const std::string block(4096, 'x');
    while (::write(own, block.data(), block.size()) > 0) {
    }
    while (::write(own, block.data(), 1) > 0) {
    }
    const bool full = errno == EAGAIN;
    ::close(own);
    return full;
}

class TerminalViewBlockedOutput : public TerminalViewOutput,
                                  public testing::WithParamInterface<BlockedOutputCase> {};

// A reader that takes nothing holds the view up no longer than its duration and the wait for the
// final table, and a blocked output at the end is no failure of the view's.
TEST_P(TerminalViewBlockedOutput, EndsNearItsDurationWithTheStatusOfTheProbes) {
    int reader = -1;
    const int output = GetParam().open(reader);
    ASSERT_GE(output, 0) << std::strerror(errno);
    constexpr auto kDuration = 2500ms;
    const auto start = Clock::now();
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunTerminalView(*manager_, {output, kDuration, STDERR_FILENO});
    });
    const bool ended = status.wait_for(30s) == std::future_status::ready;
    const auto took = Clock::now() - start;
    ::close(reader);  // so a view still writing fails and ends
    const int result = status.get();
    ::close(output);
    ASSERT_TRUE(ended) << "still running after 30 s";
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, kDuration);
    // The final table waits half a second for room, not longer.
    EXPECT_LT(took, kDuration + 500ms + test::kLate);
}

const BlockedOutputCase kBlockedOutputCases[] = {
    {"pipe_nobody_reads",
     [](int& reader) {
         int ends[2];
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
         reader = ends[0];
         return Fill(ends[1]) ? ends[1] : -1;
     }},
    {"socket_nobody_reads",
     [](int& reader) {
         int ends[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
         reader = ends[0];
         const int small = 4096;
         ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
         // A socket is written with send(MSG_DONTWAIT); filled the same way.
         char block[4096] = {};
         while (::send(ends[1], block, sizeof block, MSG_DONTWAIT) > 0) {
         }
         return errno == EAGAIN ? ends[1] : -1;
     }},
    // Ctrl+S: the terminal takes nothing until Ctrl+Q.
    {"terminal_stopped_with_ctrl_s",
     [](int& reader) {
         int master = -1, terminal = -1;
         if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return -1;
         reader = master;
         return ::tcflow(terminal, TCOOFF) == 0 ? terminal : -1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, TerminalViewBlockedOutput, testing::ValuesIn(kBlockedOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no descriptor left for its signal pipe the view does not start, and the start-up text
// names that cause, not another.
TEST_F(TerminalViewOutput, WithoutADescriptorLeftSaysItCannotMakeItsSignalPipe) {
    QV_SKIP_WHERE_SANITIZER_NEEDS_DESCRIPTORS();
    QString text;
    {
        test::NoDescriptorLeft none;
        ASSERT_TRUE(none.Held());
        try {
            RunTerminalView(*manager_, {STDOUT_FILENO, 1ms, STDERR_FILENO});
        } catch (const StartupError& error) {
            text = StartupErrorText(error);
        }
    }
    EXPECT_TRUE(text.contains("cannot make its signal pipe")) << text.toStdString();
    EXPECT_FALSE(text.contains("worker thread")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(std::generic_category().message(EMFILE))))
        << text.toStdString();
    EXPECT_TRUE(text.contains("ulimit -n")) << text.toStdString();
}

// As a terminal's foreground job: Ctrl+Z gives the terminal back as it was before the process
// stops, fg brings the table back, a resize reaches it from the kernel, Ctrl+C ends it with the
// final table. In Chinese from LANG alone, on a system that may not have that locale.
TEST_F(TerminalView, AsATerminalsJobStopsOnCtrlZComesBackOnFgAndEndsOnCtrlC) {
    const std::string target = AddHost(true);
    dir_.Write("config.ini", target + "\n");
    test::TempDir runtime;
    ASSERT_EQ(::chmod(runtime.Path().c_str(), 0700), 0);
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=zh_CN.UTF-8", "TERM=xterm",
                                            "HOME=" + dir_.Path().string(),
                                            "XDG_RUNTIME_DIR=" + runtime.Path().string()};
    for (std::string& setting : test::SanitizerEnvironment()) environment.push_back(setting);
    winsize size = {30, 100, 0, 0};
    TerminalJob job({QUORVEX_TEXT_VIEW_HELPER, (dir_ / "config.ini").string()}, environment, size);
    ASSERT_TRUE(job.Started());
    Drain output(job.Master());
    const std::string lossTitle = "\xE4\xB8\xA2\xE5\x8C\x85\xE7\x8E\x87";  // 丢包率
    const auto tableShown = [&](const std::string& text) {
        const auto frame = LastFrame(text);
        return frame.size() == 2 && frame[0].find(lossTitle) != std::string::npos &&
               frame[1].starts_with(target + " ");
    };
    // Shown, and with the target's delays: it has answered.
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) {
            return tableShown(text) && ShowsADelay(LastFrame(text)[1]);
        },
        kFewTables))
        << output.Text();

    ASSERT_TRUE(job.Type("\x1a"));  // Ctrl+Z
    ASSERT_TRUE(test::WaitUntil([&] { return job.JobStopped(); }, 5s));
    ASSERT_TRUE(output.WaitFor(
        [](const std::string& text) {
            const std::size_t left = text.rfind(kShowCursor + kLeaveAlternateScreen);
            return left != std::string::npos && left > text.rfind("\x1b[J");
        },
        2s))
        << "the terminal is left on the alternate screen while stopped";

    const std::size_t continued = output.Text().size();
    ASSERT_EQ(::kill(job.Job(), SIGCONT), 0);  // fg
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) {
            const std::string since = text.substr(continued);
            return since.find(kEnterAlternateScreen) != std::string::npos && tableShown(since);
        },
        3 * kRefresh));

    size.ws_col = 44;  // the four delays, the loss and the gaps take 41
    ASSERT_EQ(::ioctl(job.Master(), TIOCSWINSZ, &size), 0);
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) {
            const auto frame = LastFrame(text);
            return frame.size() == 2 && frame[1].find(kEllipsis) != std::string::npos;
        },
        3 * kRefresh));

    ASSERT_TRUE(job.Type("\x03"));  // Ctrl+C
    EXPECT_EQ(job.WaitExit(test::kPatience), std::optional<int>(0));
    const std::string all = output.All();
    const std::size_t left = all.rfind(kLeaveAlternateScreen);
    ASSERT_NE(left, std::string::npos);
    const auto lines =
        Split(WithoutCarriageReturns(all.substr(left + kLeaveAlternateScreen.size())), "\n");
    ASSERT_EQ(lines.size(), 3u) << all.substr(left);
    EXPECT_TRUE(lines[0].ends_with(lossTitle.substr(0, 3) + kEllipsis)) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(target.substr(0, 2) + kEllipsis)) << lines[1];
    for (const std::string& line : lines) EXPECT_LE(test::DisplayWidth(line), 44) << line;
}

// A process started with SIGHUP ignored (nohup) keeps it ignored: a hangup does not end the view.
TEST_F(TerminalView, LeavesASignalIgnoredAtStartIgnored) {
    auto manager = StartManager({});
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Drain output(ends[0]);
    constexpr auto kDuration = 2500ms;
    const auto start = Clock::now();
    std::future<int> status = Run(*manager, {ends[1], kDuration});
    ASSERT_TRUE(output.WaitFor([](const std::string& text) { return !text.empty(); }, kFewTables));
    ::kill(::getpid(), SIGHUP);

    EXPECT_EQ(status.get(), 0);
    EXPECT_GE(Clock::now() - start, kDuration);
    struct sigaction after = {};
    ::sigaction(SIGHUP, &previous, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ::close(ends[1]);
}

struct ViewCharsetCase {
    const char* name;
    const char* ctype;  // LC_CTYPE as setlocale makes it of the environment
    std::map<std::string, std::string> environment;
    // The strip's marks of a reply after 0.3 ms and after 20 ms, and of a lost request.
    const char* lan;
    const char* region;
    const char* lost;
};

void PrintTo(const ViewCharsetCase& c, std::ostream* os) { *os << c.name; }

// The frames drawn so far.
std::size_t Frames(const std::string& output) {
    std::size_t frames = 0;
    for (std::size_t at = 0; (at = output.find("\x1b[J", at)) != std::string::npos; ++at) ++frames;
    return frames;
}

// The cells of `line` from display column `from` to its end.
std::vector<std::string> CellsFrom(const std::string& line, std::size_t from) {
    std::vector<std::string> cells = test::DisplayCells(line);
    cells.erase(cells.begin(),
                cells.begin() + static_cast<std::ptrdiff_t>(std::min(from, cells.size())));
    return cells;
}

class SimulatedTerminalView : public testing::TestWithParam<ViewCharsetCase> {};

// In a pseudo-terminal, over a simulated network whose worker runs beside the view: a LAN host's
// sub-millisecond delays, and per row the loss of the last minute and the strip of the newest
// exchanges in the locale's charset: even for the LAN host, a period of three replies and a
// loss for the lossy one, losses and the down marker for the one that never answers.
TEST_P(SimulatedTerminalView, ShowsSubMillisecondDelaysAndEachRowsStripAndRecentLoss) {
    const ViewCharsetCase& c = GetParam();
    test::ScopedLocale locale(c.ctype, c.environment);
    ASSERT_TRUE(locale.Ok()) << c.ctype;
    test::ScopedLanguage english("en_US");
    test::SimulatedNetwork network;
    const std::vector<std::string> targets = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    network.AddHost(targets[0], test::AnswerAfter(300us));
    network.AddHost(targets[1], [](const test::SeenRequest&, std::size_t index) {
        return index % 4 == 3 ? std::vector<test::Answer>{}
                              : std::vector<test::Answer>{{.delay = 20ms}};
    });
    // Nothing lives at targets[2].
    auto manager = test::SimulatedManager(network, targets);
    manager->Start();
    int master = -1, terminal = -1;
    winsize size = {10, 160, 0, 0};
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    Drain output(master);
    // SIGINT ends it below; the duration only bounds a run whose test failed before that.
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunTerminalView(*manager, {terminal, std::chrono::seconds(40)});
    });

    // The worker: from the first frame on, ten minutes of the network's time at least, and on
    // until the view has drawn two more frames meanwhile.
    ASSERT_TRUE(
        output.WaitFor([](const std::string& text) { return Frames(text) > 0; }, kFewTables));
    const std::size_t framesBefore = Frames(output.Text());
    const auto end = network.Now() + 10min;
    while (network.Now() < end || Frames(output.Text()) < framesBefore + 2) {
        network.Advance(100ms);
        std::this_thread::yield();
    }
    manager->Stop();
    // A frame drawn wholly after that shows figures that no longer move.
    const std::size_t settled = output.Text().size();
    ASSERT_TRUE(output.WaitFor(
        [&](const std::string& text) { return LastFrame(text.substr(settled)).size() == 4; },
        3 * kRefresh))
        << output.Text().substr(settled);
    const std::vector<std::string> frame = LastFrame(output.Text().substr(settled));
    const std::string& header = frame[0];
    SCOPED_TRACE(header + "\n" + frame[1] + "\n" + frame[2] + "\n" + frame[3]);
    const auto [lastMinuteTitle, stripTitle] = TerminalTable::OwnTitles();
    const std::size_t lastMinuteAt = header.find(lastMinuteTitle.toStdString());
    const std::size_t stripAt = header.find(stripTitle.toStdString());
    ASSERT_NE(lastMinuteAt, std::string::npos);
    ASSERT_NE(stripAt, std::string::npos);
    const auto wordAt = [](const std::string& line, std::size_t at) {
        return test::Words(line.substr(at)).front().text;
    };
    // The marks of a row's strip, which ends at the terminal's edge when it takes the room left.
    const auto strip = [&](const std::string& line) {
        const std::vector<std::string> cells = CellsFrom(line, stripAt);
        EXPECT_LE(test::DisplayWidth(line), 160);
        std::vector<std::string> marks;
        for (const std::string& cell : cells)
            if (cell != " ") marks.push_back(cell);
        return marks;
    };

    // The LAN host: 0.300 ms everywhere, nothing lost, a strip of replies from edge to edge.
    EXPECT_TRUE(RowShows(frame[1], targets[0], manager->probes[0]->Statistics()));
    EXPECT_EQ(test::Words(frame[1])[1].text, "0.300");
    EXPECT_EQ(wordAt(frame[1], lastMinuteAt), "0%");
    const std::vector<std::string> lan = strip(frame[1]);
    EXPECT_EQ(CellsFrom(frame[1], stripAt).size(), lan.size()) << "the strip is full";
    EXPECT_GE(lan.size(), static_cast<std::size_t>(TerminalTable::kFewestStripMarks));
    for (const std::string& mark : lan) EXPECT_EQ(mark, c.lan);

    // Every fourth request lost: a quarter of the last minute, give or take one request.
    EXPECT_TRUE(RowShows(frame[2], targets[1], manager->probes[1]->Statistics()));
    EXPECT_EQ(test::Words(frame[2])[1].text, "20.0");
    const std::string lossy = wordAt(frame[2], lastMinuteAt);
    ASSERT_TRUE(lossy.ends_with("%")) << lossy;
    EXPECT_GE(std::stoi(lossy), 20);
    EXPECT_LE(std::stoi(lossy), 30);
    const std::vector<std::string> periodic = strip(frame[2]);
    ASSERT_GE(periodic.size(), 8u);
    for (std::size_t k = 0; k < periodic.size(); ++k) {
        EXPECT_TRUE(periodic[k] == c.region || periodic[k] == c.lost) << periodic[k];
        if (k >= 4) {
            EXPECT_EQ(periodic[k], periodic[k - 4]) << k;
        }
    }
    EXPECT_EQ(std::count(periodic.end() - 4, periodic.end(), c.lost), 1);

    // Nothing answers: no delay, everything lost, down.
    EXPECT_TRUE(RowShows(frame[3], targets[2], manager->probes[2]->Statistics()));
    EXPECT_EQ(test::Words(frame[3])[1].text, "-");
    EXPECT_EQ(wordAt(frame[3], lastMinuteAt), "100%");
    const std::vector<std::string> dead = strip(frame[3]);
    ASSERT_GE(dead.size(), 2u);
    EXPECT_EQ(dead.back(), "!");
    for (std::size_t k = 0; k + 1 < dead.size(); ++k) EXPECT_EQ(dead[k], c.lost) << k;

    // Only what the charset holds.
    if (std::string_view(c.lan).size() == 1) {
        const std::string all = output.Text();
        EXPECT_TRUE(std::all_of(all.begin(), all.end(),
                                [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    }
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(status.get(), 1) << "one target never answered";
    ::close(terminal);
}

const ViewCharsetCase kViewCharsets[] = {
    {"utf8", "C.UTF-8", {{"LANG", "C.UTF-8"}}, "\xE2\x96\x82", "\xE2\x96\x85", "\xC3\x97"},
    // No locale set up and none named: printable ASCII alone.
    {"ascii_in_the_c_locale", "C", {{"LANG", "C"}}, "_", "-", "x"},
};

INSTANTIATE_TEST_SUITE_P(Charsets, SimulatedTerminalView, testing::ValuesIn(kViewCharsets),
                         [](const auto& info) { return std::string(info.param.name); });

// The view runs on a server without a display: nothing it links loads a GUI library.
TEST(TerminalViewLibraries, MapNoGuiLibrary) {
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps) << "no /proc/self/maps";
    std::string line;
    bool core = false;
    while (std::getline(maps, line)) {
        core = core || line.find("libQt6Core.so") != std::string::npos;
        for (const char* gui : {"libQt6Gui.so", "libQt6Widgets.so", "libX11.so", "libxcb.so",
                                "libwayland-client.so", "libGL"})
            EXPECT_EQ(line.find(gui), std::string::npos) << line;
    }
    EXPECT_TRUE(core) << "QtCore, for the translations, is mapped";
}

}  // namespace
}  // namespace quorvex
