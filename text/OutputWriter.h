// The terminal view's output: every byte through write(2), across EINTR and partial writes, and
// waiting for room on a non-blocking descriptor. It gives up on an ending signal, so a Ctrl+C
// ends a view whose reader stopped reading, and for good once the output is gone (EPIPE from a
// closed pipe, EIO from a hung-up terminal, ...).
#pragma once

#include <string_view>

#include "text/SignalWatch.h"

namespace quorvex {

class OutputWriter {
public:
    enum class Result {
        Written,  // every byte
        Ended,    // an ending signal came; some bytes may be written
        Gone,     // the output failed; nothing more is written
    };

    OutputWriter(int fd, SignalWatch& watch) : fd_(fd), signals_(watch) {}

    // Writes all of `bytes` unless more than `toleratedEnds` ending signals came (counted since
    // the watch began), or the output is gone.
    Result Write(std::string_view bytes, int toleratedEnds);
    bool Gone() const { return gone_; }

private:
    const int fd_;
    SignalWatch& signals_;
    bool gone_ = false;
};

}  // namespace quorvex
