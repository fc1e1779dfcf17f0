/*
 * Watches five signals through a SignalPipe. Drain latches a resize or a stop into flags that
 * TakeResize and TakeStop clear. Ending signals are not latched; they are counted straight from
 * the pipe.
 */
#include "text/SignalWatch.h"

#include <utility>

namespace quorvex {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

SignalWatch::SignalWatch()
    : pipe_({SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP}, SignalPipe::Calls::Interrupted,
            {SIGPIPE}) {}

void SignalWatch::Drain() {
    const SignalPipe::Signals came = pipe_.Drain();
    resized_ = resized_ || came.test(SIGWINCH);
    stopped_ = stopped_ || came.test(SIGTSTP);
}

bool SignalWatch::TakeResize() { return std::exchange(resized_, false); }

bool SignalWatch::TakeStop() { return std::exchange(stopped_, false); }

// Sets SIGTSTP back to its default action so that raise really stops the process, then puts the
// watch's handler back.
void SignalWatch::StopProcess() {
    struct sigaction stop = {}, caught = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &caught);
    ::raise(SIGTSTP);  // returns once the process is continued
    ::sigaction(SIGTSTP, &caught, nullptr);
}

int SignalWatch::EndRequests() const {
    int requests = 0;
    // The count adds up over the run, so a caller can compare it with an earlier total to notice a
    // further ending signal.
    for (int signal : kEndSignals) requests += static_cast<int>(pipe_.Count(signal));
    return requests;
}

}  // namespace quorvex
