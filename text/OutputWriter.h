// The terminal view's output, written without ever blocking, so a reader that takes nothing (a
// pipe into `sleep`, a terminal stopped with Ctrl+S) holds up neither the refresh nor the end.
//
//   frame -> Offer: taken when nothing is pending, else dropped (the reader has no room)
//   -> pending bytes -> WriteNow whenever the output has room (the view polls PollFd for POLLOUT)
//   -> the last bytes: WriteUntil a deadline, then whatever is left stays unwritten
//
// Non-blocking on an open file description of its own: a pipe, FIFO or terminal is opened again
// through /proc/self/fd, since O_NONBLOCK set on the description the output shares with the
// shell and the rest of the pipeline would make their writes fail with EAGAIN. A socket gets
// send(MSG_DONTWAIT). Anything else (a regular file, /dev/null, or where the output cannot be
// opened again) is written as it is, polled first and in pieces a pipe takes whole (PIPE_BUF).
// A failure (EPIPE from a closed pipe, ENOSPC, EIO from a hung-up terminal, ...) is kept, and
// nothing more is written.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "text/SignalWatch.h"

namespace quorvex {

class OutputWriter {
public:
    using Clock = std::chrono::steady_clock;

    explicit OutputWriter(int fd);
    ~OutputWriter();  // closes the description of its own; leaves `fd` open
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Takes `frame` when nothing is pending and writes what the output takes of it now; false
    // (dropped) while bytes of an earlier frame are still pending.
    bool Offer(std::string_view frame);
    // Adds `bytes` after what is pending, whatever is pending.
    void Append(std::string_view bytes);
    // Forgets the pending bytes; `begun`: also when some of them are already written.
    void Drop(bool begun);
    // Writes what the output takes now, without waiting.
    void WriteNow();
    // Writes until nothing is pending, the output fails, `deadline` passes, or more than
    // `toleratedEnds` ending signals came (counted since `watch` began); true when nothing
    // is pending then.
    bool WriteUntil(Clock::time_point deadline, SignalWatch& watch, int toleratedEnds);

    bool Pending() const { return !Failed() && written_ < pending_.size(); }
    // What to poll for POLLOUT while Pending().
    int PollFd() const { return fd_; }
    bool Failed() const { return error_ != 0; }
    // The errno of the failure; 0 before one.
    int Error() const { return error_; }

private:
    // One write(2) or send(2) that never blocks; as they return.
    long PutSome(std::string_view bytes);

    int fd_;               // what is written: a non-blocking description of its own, or the output
    bool ownFd_ = false;   // fd_ is to be closed
    bool socket_ = false;  // fd_ is a socket: send(MSG_DONTWAIT)
    bool pieces_ = false;  // fd_ may block: polled first, written PIPE_BUF at a time
    std::string pending_;  // bytes to write, written_ of them already
    std::size_t written_ = 0;
    int error_ = 0;
};

// Milliseconds from now until `when`, for poll(2): rounded up so a wake-up is never early, 0 when
// past, at most a minute.
int PollTimeout(OutputWriter::Clock::time_point when);

}  // namespace quorvex
