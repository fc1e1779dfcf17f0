// The signal self-pipe against real signals of this process: what a signal leaves in the pipe,
// the dispositions while the pipe lives and after, its descriptors, the descriptor limit, and
// handlers still running on another thread while pipes come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "manager/SignalPipe.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A handler of the test's own, to tell a restored disposition from any other.
std::atomic<int> gOwnHandlerRuns{0};
void OwnHandler(int) { gOwnHandlerRuns.fetch_add(1); }

struct sigaction Disposition(int signal) {
    struct sigaction action = {};
    ::sigaction(signal, nullptr, &action);
    return action;
}

// Sets `signal`'s disposition for the life of the object, and puts the one before back.
class ScopedDisposition {
public:
    ScopedDisposition(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &previous_);
    }
    ~ScopedDisposition() { ::sigaction(signal_, &previous_, nullptr); }
    ScopedDisposition(const ScopedDisposition&) = delete;
    ScopedDisposition& operator=(const ScopedDisposition&) = delete;

private:
    const int signal_;
    struct sigaction previous_ = {};
};

bool Readable(int fd, std::chrono::milliseconds timeout) {
    pollfd readable = {fd, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(SignalPipe, ACaughtSignalLeavesItsNumberInThePipeAndIsCounted) {
    ScopedDisposition usr1(SIGUSR1, SIG_DFL), usr2(SIGUSR2, SIG_DFL);
    SignalPipe pipe({SIGUSR1, SIGUSR2});
    EXPECT_FALSE(Readable(pipe.Fd(), 0ms));
    ::raise(SIGUSR1);
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    ASSERT_TRUE(Readable(pipe.Fd(), 5000ms));
    const SignalPipe::Signals came = pipe.Drain();
    EXPECT_EQ(came, SignalPipe::Signals().set(SIGUSR1).set(SIGUSR2));
    EXPECT_EQ(pipe.Count(SIGUSR1), 2u);
    EXPECT_EQ(pipe.Count(SIGUSR2), 1u);
    EXPECT_EQ(pipe.Count(SIGTERM), 0u) << "not caught";
    EXPECT_FALSE(Readable(pipe.Fd(), 0ms)) << "drained";
    EXPECT_TRUE(pipe.Drain().none());
}

// What a signal does while the pipe lives and after it, by the disposition it had before.
TEST(SignalPipe, ReplacesOnlyWhatItMayAndPutsEveryDispositionBack) {
    struct Case {
        const char* name;
        void (*before)(int);
        bool caught;   // else ignored for the pipe's life
        bool restart;  // SignalPipe::Calls::Restarted
        bool catches;  // the pipe's handler runs while the pipe lives
        bool ignoredMeanwhile;
    };
    const Case cases[] = {
        {"default_action_caught", SIG_DFL, true, false, true, false},
        {"own_handler_caught_restarting", OwnHandler, true, true, true, false},
        // nohup's SIGHUP, SIGINT of a background job: what the process began with ignored.
        {"ignored_at_start_stays_ignored", SIG_IGN, true, false, false, true},
        {"default_action_ignored_meanwhile", SIG_DFL, false, false, false, true},
        {"own_handler_ignored_meanwhile", OwnHandler, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDisposition before(SIGUSR1, c.before);
        const int ownRunsBefore = gOwnHandlerRuns.load();
        {
            const std::vector<int> usr1 = {SIGUSR1};
            SignalPipe pipe(
                c.caught ? usr1 : std::vector<int>{},
                c.restart ? SignalPipe::Calls::Restarted : SignalPipe::Calls::Interrupted,
                c.caught ? std::vector<int>{} : usr1);
            const struct sigaction meanwhile = Disposition(SIGUSR1);
            EXPECT_EQ(pipe.Catches(SIGUSR1), c.catches);
            EXPECT_EQ(meanwhile.sa_handler == SIG_IGN, c.ignoredMeanwhile);
            if (c.catches) {
                EXPECT_EQ((meanwhile.sa_flags & SA_RESTART) != 0, c.restart);
                ::raise(SIGUSR1);
                EXPECT_TRUE(Readable(pipe.Fd(), 5000ms));
                EXPECT_EQ(pipe.Count(SIGUSR1), 1u);
            } else {
                ::raise(SIGUSR1);  // ignored: none of the handlers runs, the process lives on
                EXPECT_FALSE(Readable(pipe.Fd(), 0ms));
                EXPECT_EQ(pipe.Count(SIGUSR1), 0u);
            }
            EXPECT_EQ(gOwnHandlerRuns.load(), ownRunsBefore) << "the earlier handler ran";
        }
        EXPECT_EQ(Disposition(SIGUSR1).sa_handler, c.before);
    }
}

// A second pipe on the same signal takes it over; ending it gives the signal back to the first.
TEST(SignalPipe, ALaterPipeTakesTheSignalAndGivesItBack) {
    ScopedDisposition usr1(SIGUSR1, OwnHandler);
    const int ownRunsBefore = gOwnHandlerRuns.load();
    SignalPipe first({SIGUSR1});
    {
        SignalPipe second({SIGUSR1});
        ::raise(SIGUSR1);
        EXPECT_TRUE(Readable(second.Fd(), 5000ms));
        EXPECT_FALSE(Readable(first.Fd(), 0ms));
    }
    ::raise(SIGUSR1);
    EXPECT_TRUE(Readable(first.Fd(), 5000ms));
    EXPECT_EQ(gOwnHandlerRuns.load(), ownRunsBefore) << "the disposition before both ran";
}

// Both ends close on exec, so no program Quorvex starts holds them, and never block, so a
// handler's write never waits for a reader.
TEST(SignalPipe, BothEndsCloseOnExecAndNeverBlock) {
    SignalPipe pipe({SIGUSR1});
    struct stat readEnd = {};
    ASSERT_EQ(::fstat(pipe.Fd(), &readEnd), 0);
    int made = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat status = {};
        if (::fstat(fd, &status) != 0 || status.st_dev != readEnd.st_dev ||
            status.st_ino != readEnd.st_ino)
            continue;
        ++made;
        SCOPED_TRACE("descriptor " + std::to_string(fd));
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(made, 2);
}

// With no descriptor left the pipe says so in an error of its own (the start-up text names the
// pipe from it) and installs nothing.
TEST(SignalPipe, WithoutADescriptorLeftThrowsItsOwnErrorAndInstallsNothing) {
    QV_SKIP_WHERE_SANITIZER_NEEDS_DESCRIPTORS();
    ScopedDisposition usr1(SIGUSR1, OwnHandler), usr2(SIGUSR2, SIG_DFL);
    std::optional<SignalPipeError> thrown;
    {
        test::NoDescriptorLeft none;
        ASSERT_TRUE(none.Held());
        try {
            SignalPipe pipe({SIGUSR1}, SignalPipe::Calls::Interrupted, {SIGUSR2});
        } catch (const SignalPipeError& error) {
            thrown.emplace(error);
        }
    }
    ASSERT_TRUE(thrown) << "nothing thrown";
    EXPECT_EQ(thrown->cause, StartupError::Cause::SignalPipe);
    EXPECT_EQ(thrown->code, boost::system::errc::too_many_files_open);
    EXPECT_EQ(Disposition(SIGUSR1).sa_handler, OwnHandler);
    EXPECT_EQ(Disposition(SIGUSR2).sa_handler, SIG_DFL);
}

TEST(SignalPipe, RefusesANumberThatIsNoSignal) {
    for (int number : {0, -1, NSIG}) {
        SCOPED_TRACE(number);
        EXPECT_THROW(SignalPipe({number}), std::invalid_argument);
        EXPECT_THROW(SignalPipe({}, SignalPipe::Calls::Interrupted, {number}),
                     std::invalid_argument);
    }
}

// Handlers run on another thread all the time while pipes come and go: once a pipe is gone, a
// pipe made right after it (which takes the same descriptor numbers) never receives a byte.
TEST(SignalPipe, AHandlerOnAnotherThreadNeverWritesIntoADescriptorReusedAfterThePipe) {
    ScopedDisposition usr1(SIGUSR1, OwnHandler);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> raised{0};  // signals the other thread has raised and handled
    std::thread raiser([&] {
        while (!stop.load()) {
            ::raise(SIGUSR1);  // handled on this thread before raise returns
            raised.fetch_add(1);
        }
    });
    int rounds = 0, reused = 0, written = 0;
    for (; rounds < 1000 && written == 0; ++rounds) {
        int oldRead;
        {
            SignalPipe pipe({SIGUSR1});
            oldRead = pipe.Fd();
        }
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        reused += ends[0] == oldRead;
        // Two more signals handled: a handler that was writing into the old pipe is done.
        const unsigned seen = raised.load();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (raised.load() < seen + 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the other thread stopped";
            std::this_thread::yield();
        }
        char byte;
        written += ::read(ends[0], &byte, 1) == 1;
        ::close(ends[0]);
        ::close(ends[1]);
    }
    stop = true;
    raiser.join();
    EXPECT_EQ(written, 0) << "a byte in a pipe made after the signal pipe, round " << rounds;
    EXPECT_GT(reused, rounds / 2) << "the new pipes seldom took the old numbers";
}

}  // namespace
}  // namespace quorvex
