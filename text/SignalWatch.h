// The terminal view's signals for the time of its run: SIGINT, SIGTERM and SIGHUP ask it to end,
// SIGWINCH says the terminal changed its size, SIGPIPE is ignored (a write to a closed pipe then
// fails with EPIPE instead of killing the process). The previous dispositions come back when the
// watch goes.
//
// A handler may run on any thread (the probe manager's worker too); it only sets a counter and
// writes a byte into a pipe of the watch's own (the self-pipe pattern), which the view polls
// beside its timer. The handlers are installed without SA_RESTART, so a signal also interrupts a
// write the view is blocked in (EINTR).
#pragma once

#include <signal.h>

#include <array>

namespace quorvex {

class SignalWatch {
public:
    // Installs the handlers. One watch at a time per process. Throws std::system_error when the
    // pipe cannot be made (on the first watch of the process; it is kept for later ones).
    SignalWatch();
    // Restores the previous dispositions.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable when a signal came since the last Drain.
    int Fd() const { return pipe_[0]; }
    // Empties the pipe, noting a resize among what it held.
    void Drain();
    // True when a resize came since the last call (as far as Drain has seen).
    bool TakeResize();
    // How many ending signals came so far.
    int EndRequests() const;

private:
    static constexpr std::array<int, 5> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE};

    const std::array<int, 2>& pipe_;  // read end, write end
    bool resized_ = false;            // Drain saw a resize not taken yet
    std::array<struct sigaction, kSignals.size()> previous_ = {};
};

}  // namespace quorvex
