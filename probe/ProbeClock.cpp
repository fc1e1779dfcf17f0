#include "probe/ProbeClock.h"

#include <cstdint>

namespace quorvex {

namespace {

class AsioProbeTimer final : public ProbeTimer {
public:
    explicit AsioProbeTimer(boost::asio::io_context& io) : timer_(io) {}

    void Wait(Duration delay, std::function<void()> expired) override {
        expired_ = std::move(expired);
        timer_.expires_after(delay);
        // A wait that had already run out when a new Wait or Cancel came is queued with success
        // all the same (Asio cannot take it back); its generation tells it is stale.
        timer_.async_wait(
            [this, generation = ++generation_](const boost::system::error_code& error) {
                // Aborted: cancelled, or the timer is going away; nothing of it may be touched
                // then.
                if (error || generation != generation_) return;
                std::function<void()> expired = std::move(expired_);
                expired();
            });
    }

    void Cancel() override {
        ++generation_;
        expired_ = nullptr;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    std::function<void()> expired_;  // the pending wait's function
    std::uint64_t generation_ = 0;   // of the pending wait
};

}  // namespace

std::unique_ptr<ProbeTimer> AsioProbeClock::MakeTimer() {
    return std::make_unique<AsioProbeTimer>(io_);
}

}  // namespace quorvex
