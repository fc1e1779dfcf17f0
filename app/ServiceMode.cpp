/*
 * Runs the service: sets up signal handling through SignalPipe before the run starts, then starts
 * the run. It loops waiting on the pipe's descriptor for at most 250 ms at a time, writes each
 * event from ProbeEventFollower as a line on stderr, and ends on a signal or once the duration has
 * passed, stopping the manager. A failure to set up signals or to start the run prints its text
 * and returns 1.
 */
#include "app/ServiceMode.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "i18n/StartupError.h"
#include "manager/ProbeEvents.h"
#include "manager/SignalPipe.h"

namespace quorvex {

namespace {

// The longest single wait, so events reach stderr within this long even when no signal arrives.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

void Say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int RunService(RunStart& run, std::optional<std::chrono::milliseconds> duration) {
    using Clock = std::chrono::steady_clock;
    // Before the run starts: a signal from then on ends it in order. A write to a log reader that
    // went away fails instead of ending the process.
    std::optional<SignalPipe> endings;
    try {
        endings.emplace(std::vector<int>{SIGTERM, SIGINT, SIGHUP}, SignalPipe::Calls::Interrupted,
                        std::vector<int>{SIGPIPE});
    } catch (const StartupError& error) {
        Say(StartupErrorText(error).toStdString());
        return 1;
    }
    const RunStart::Outcome started = run.Start();
    if (started.failure) {
        Say(StartupErrorText(*started.failure).toStdString());
        return 1;
    }
    DelayTimeMgr& manager = *started.manager;
    ProbeEventFollower follower(manager);
    // Without a duration, the end is the clock's maximum, so only a signal ends the loop.
    const Clock::time_point end = duration ? Clock::now() + *duration : Clock::time_point::max();
    for (;;) {
        // The time left, rounded up and never negative, so the last wait reaches the end instead
        // of waking just short of it. Once the end has passed, the 0 makes poll return at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(end - Clock::now(), Clock::duration{}));
        pollfd fd{endings->Fd(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min(left, kPollInterval).count()));
        for (const ProbeEvent& event : follower.Poll()) Say(EventLine(event));
        // Checked after the events are printed, so those of the last interval still reach stderr.
        if (endings->Drain().any() || Clock::now() >= end) break;
    }
    manager.Stop();
    return 0;
}

}  // namespace quorvex
