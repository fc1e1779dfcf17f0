// Time for the probes: the steady clock that times every exchange, the wall clock that dates what
// a user reads, and one-shot timers on the steady clock.
//
// The program runs on the system's clocks through Asio (AsioProbeClock). Tests run the probes on
// a clock of their own that moves only when told to, so every rule of the exchange (the 5 s reply
// timeout, the 500 ms pause, the lookup retries) is checked in milliseconds of test time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "probe/Asio.h"

namespace quorvex {

class ProbeTimer {
public:
    using Duration = std::chrono::steady_clock::duration;

    virtual ~ProbeTimer() = default;
    // Calls `expired` once `delay` from now has passed. A timer holds one wait: a new Wait, or
    // Cancel, drops the one pending, whose function is then never called.
    virtual void Wait(Duration delay, std::function<void()> expired) = 0;
    virtual void Cancel() = 0;
};

class ProbeClock {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using WallTime = std::chrono::system_clock::time_point;
    // A wall-clock step (NTP, a manual change) between a request and its reply must not turn into
    // a negative or huge delay, so exchanges are timed on a steady clock.
    static_assert(Clock::is_steady);

    virtual ~ProbeClock() = default;
    virtual TimePoint Now() const = 0;
    virtual WallTime WallNow() const = 0;
    // A timer whose waits complete where this clock's work runs (the I/O thread).
    virtual std::unique_ptr<ProbeTimer> MakeTimer() = 0;
};

// The system's clocks, with timers on an I/O context.
class AsioProbeClock final : public ProbeClock {
public:
    explicit AsioProbeClock(boost::asio::io_context& io) : io_(io) {}

    TimePoint Now() const override { return Clock::now(); }
    WallTime WallNow() const override { return std::chrono::system_clock::now(); }
    std::unique_ptr<ProbeTimer> MakeTimer() override;

private:
    boost::asio::io_context& io_;
};

}  // namespace quorvex
