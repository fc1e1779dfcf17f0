#include "probe/ProbeStatistics.h"

#include <thread>

namespace quorvex {

int LossPercentOf(std::uint64_t lost, std::uint64_t replies) {
    const std::uint64_t total = lost + replies;
    if (total == 0) return 0;
    return static_cast<int>(static_cast<double>(lost) / static_cast<double>(total) * 100.0);
}

void PublishedStatistics::Publish(const ProbeStatistics& s) noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    const std::uint32_t sequence = sequence_.load(relaxed);
    sequence_.store(sequence + 1, relaxed);
    // The odd counter must be visible before any field changes.
    std::atomic_thread_fence(std::memory_order_release);
    totalDelayMs_.store(s.totalDelayMs, relaxed);
    replyCount_.store(s.replyCount, relaxed);
    lostCount_.store(s.lostCount, relaxed);
    sentCount_.store(s.sentCount, relaxed);
    lastDelayMs_.store(s.lastDelayMs, relaxed);
    maxDelayMs_.store(s.maxDelayMs, relaxed);
    minDelayMs_.store(s.minDelayMs, relaxed);
    state_.store(static_cast<std::uint8_t>(s.state), relaxed);
    lookupError_.store(s.lookupError, relaxed);
    answered_.store(s.answered, relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
}

ProbeStatistics PublishedStatistics::Read() const noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1) {
            // The writer is between its two steps, a few stores long; let it finish.
            std::this_thread::yield();
            continue;
        }
        ProbeStatistics s;
        s.totalDelayMs = totalDelayMs_.load(relaxed);
        s.replyCount = replyCount_.load(relaxed);
        s.lostCount = lostCount_.load(relaxed);
        s.sentCount = sentCount_.load(relaxed);
        s.lastDelayMs = lastDelayMs_.load(relaxed);
        s.maxDelayMs = maxDelayMs_.load(relaxed);
        s.minDelayMs = minDelayMs_.load(relaxed);
        s.state = static_cast<ProbeState>(state_.load(relaxed));
        s.lookupError = lookupError_.load(relaxed);
        s.answered = answered_.load(relaxed) != 0;
        // The field loads must complete before the counter is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(relaxed) == before) return s;
    }
}

}  // namespace quorvex
