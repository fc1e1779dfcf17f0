// Signals as bytes in a pipe (the self-pipe pattern), for a loop that waits on descriptors: the
// terminal view's poll(2), the window's event loop.
//
//   signal (any thread) -> handler: counts it, writes its number as one byte into the pipe
//   -> the loop sees the read end readable -> Drain(): the signals that came
//
// A handler does nothing but lock-free atomics and write(2), both async-signal-safe. A signal the
// process had ignored when the pipe was made stays ignored (nohup's SIGHUP, SIGINT of a
// background job without job control). No QtCore: the core and every view share it.
#pragma once

#include <signal.h>

#include <bitset>
#include <vector>

#include "manager/StartupError.h"

namespace quorvex {

// The pipe could not be made, a start-up error (cause SignalPipe) whose code is the errno of
// pipe2(2) (EMFILE, ENFILE).
class SignalPipeError : public StartupError {
public:
    explicit SignalPipeError(int error);
};

class SignalPipe {
public:
    using Signals = std::bitset<NSIG>;

    // What a caught signal does to a call the process is blocked in: interrupts it (EINTR), or
    // lets it go on (SA_RESTART).
    enum class Calls { Interrupted, Restarted };

    // Makes the pipe (both ends close-on-exec and non-blocking), then catches each of `caught`:
    // its handler writes the signal's number into the pipe; and ignores each of `ignored`
    // (SIGPIPE, say) for the pipe's life. A signal goes to the latest pipe that catches it;
    // pipes that catch the same signal end in the reverse order of their making. Throws
    // SignalPipeError when the pipe cannot be made (nothing is installed then),
    // std::invalid_argument for a number that is no signal.
    explicit SignalPipe(const std::vector<int>& caught, Calls calls = Calls::Interrupted,
                        const std::vector<int>& ignored = {});
    // Restores the previous dispositions; then waits until no handler is still writing (on
    // another thread) before it closes the pipe, so no byte goes into a descriptor reused since.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Readable when a signal came since the last Drain.
    int Fd() const { return read_; }
    // Empties the pipe; returns the signals it held.
    Signals Drain();
    // How often `signal` came since the pipe was made, whether drained or not (a full pipe drops
    // bytes, never counts).
    unsigned Count(int signal) const;
    // Whether `signal` is caught into this pipe (false for one that stays ignored).
    bool Catches(int signal) const;

private:
    struct Installed {
        int signal = 0;
        bool caught = false;             // else ignored for the pipe's life
        bool replaced = false;           // previous is to be restored
        struct sigaction previous = {};  // the disposition before the pipe
        int previousWriterPlusOne = 0;   // the write end the signal went to before, as stored
        unsigned countAtStart = 0;       // the signal's count when the pipe was made
    };

    int read_ = -1;
    int write_ = -1;
    std::vector<Installed> installed_;  // in the order of installation
};

}  // namespace quorvex
