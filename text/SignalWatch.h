// The terminal view's signals for the time of its run: SIGINT, SIGTERM and SIGHUP ask it to end,
// SIGWINCH says the terminal changed its size, SIGTSTP (Ctrl+Z) asks it to stop the way the view
// wants (terminal restored first, see StopProcess), SIGPIPE is ignored (a write to a closed pipe
// then fails with EPIPE instead of killing the process). A signal the process was started with
// ignored stays ignored (nohup's SIGHUP, SIGINT of a background job without job control). The
// previous dispositions come back when the watch goes.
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
    // Empties the pipe, noting a resize or a stop among what it held.
    void Drain();
    // True when a resize came since the last call (as far as Drain has seen).
    bool TakeResize();
    // True when a stop (SIGTSTP) came since the last call (as far as Drain has seen).
    bool TakeStop();
    // Stops the process as SIGTSTP's default action would, and returns when it is continued
    // (SIGCONT, the shell's fg or bg).
    void StopProcess();
    // How many ending signals came so far.
    int EndRequests() const;

private:
    static constexpr std::array<int, 6> kSignals = {SIGINT,   SIGTERM, SIGHUP,
                                                    SIGWINCH, SIGTSTP, SIGPIPE};

    const std::array<int, 2>& pipe_;  // read end, write end
    bool resized_ = false;            // Drain saw a resize not taken yet
    bool stopped_ = false;            // Drain saw a stop not taken yet
    struct sigaction handler_ = {};   // what the watch installs
    std::array<struct sigaction, kSignals.size()> previous_ = {};
    std::array<bool, kSignals.size()> replaced_ = {};  // previous_[i] is to be restored
};

}  // namespace quorvex
