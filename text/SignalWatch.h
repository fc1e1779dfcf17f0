// The terminal view's signals for the time of its run, on a SignalPipe: SIGINT, SIGTERM and
// SIGHUP ask it to end, SIGWINCH says the terminal changed its size, SIGTSTP (Ctrl+Z) asks it to
// stop the way the view wants (terminal restored first, see StopProcess), SIGPIPE is ignored (a
// write to a closed pipe then fails with EPIPE instead of killing the process). A signal the
// process was started with ignored stays ignored; the previous dispositions come back when the
// watch goes.
//
// The handlers are installed without SA_RESTART, so a signal also interrupts a call the view is
// blocked in (EINTR).
#pragma once

#include <signal.h>

#include "manager/SignalPipe.h"

namespace quorvex {

class SignalWatch {
public:
    // Installs the handlers. One watch at a time per process. Throws SignalPipeError when the
    // pipe cannot be made.
    SignalWatch();

    // Readable when a signal came since the last Drain.
    int Fd() const { return pipe_.Fd(); }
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
    SignalPipe pipe_;
    bool resized_ = false;  // Drain saw a resize not taken yet
    bool stopped_ = false;  // Drain saw a stop not taken yet
};

}  // namespace quorvex
