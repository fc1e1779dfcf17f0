// A probe's figures as one consistent set, and the cell through which the probe's worker thread
// publishes them to readers on other threads.
//
// The cell is a sequence lock: the single writer bumps a counter to odd, stores the fields and
// bumps it to even again; a reader copies the fields and retries when the counter was odd or
// moved meanwhile. The writer never waits and a reader never sees a set mixed from two moments
// (an average above the largest delay, a loss rate from two different counts).
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex {

// Percentage of `lost` requests among lost + replied ones, truncated (not rounded): 0 to 100.
int LossPercentOf(std::uint64_t lost, std::uint64_t replies);

// Where a probe stands in its life.
enum class ProbeState : std::uint8_t {
    Idle,          // built, not started yet
    Resolving,     // its host name is being looked up for the first time
    LookupFailed,  // the last lookup failed; another follows 5 s later
    Probing,       // the request cycle runs
};

struct ProbeStatistics {
    static constexpr std::uint32_t kNoDelayYet = 99999;  // minDelayMs before the first delay

    std::uint64_t totalDelayMs = 0;  // sum of the recorded delays
    std::uint64_t replyCount = 0;    // recorded delays
    std::uint64_t lostCount = 0;     // requests whose 5 s ran out, and failed lookups
    std::uint64_t sentCount = 0;     // Echo Requests sent
    std::uint32_t lastDelayMs = 0;
    std::uint32_t maxDelayMs = 0;
    std::uint32_t minDelayMs = kNoDelayYet;
    ProbeState state = ProbeState::Idle;
    int lookupError = 0;    // LookupFailed: the getaddrinfo() error (EAI_*)
    bool answered = false;  // a request got its reply, the first request's (never recorded) too

    // Percentage of requests lost, truncated: 0 to 100.
    int LossPercent() const { return LossPercentOf(lostCount, replyCount); }
    bool operator==(const ProbeStatistics&) const = default;
};

class PublishedStatistics {
public:
    PublishedStatistics() noexcept { Publish(ProbeStatistics{}); }
    PublishedStatistics(const PublishedStatistics&) = delete;
    PublishedStatistics& operator=(const PublishedStatistics&) = delete;

    // The single writer only.
    void Publish(const ProbeStatistics& s) noexcept;
    // Any thread; never makes the writer wait.
    ProbeStatistics Read() const noexcept;

private:
    template <typename T>
    using Field = std::atomic<T>;

    Field<std::uint32_t> sequence_{0};  // odd while a Publish is under way
    Field<std::uint64_t> totalDelayMs_, replyCount_, lostCount_, sentCount_;
    Field<std::uint32_t> lastDelayMs_, maxDelayMs_, minDelayMs_;
    Field<std::uint8_t> state_, answered_;
    Field<int> lookupError_;
    static_assert(Field<std::uint64_t>::is_always_lock_free);
};

}  // namespace quorvex
