// A probe's figures as one consistent set, and the cell through which the probe's worker thread
// publishes them to readers on other threads.
//
// The cell is a sequence lock: the single writer bumps a counter to odd, stores the fields and
// bumps it to even again; a reader copies the fields and retries when the counter was odd or
// moved meanwhile. The writer never waits and a reader never sees a set mixed from two moments
// (an average above the largest delay, a loss rate from two different counts).
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorvex {

// The delay histogram's buckets: bucket i holds the recorded delays above the bound of bucket
// i - 1 and at most its own, 50 us times 2^i: 50 us to 6.55 s, so that both a LAN host and one
// across an ocean spread over several buckets.
inline constexpr std::size_t kDelayBuckets = 18;
constexpr std::uint32_t DelayBucketBoundUs(std::size_t bucket) { return 50u << bucket; }
static_assert(DelayBucketBoundUs(kDelayBuckets - 1) > 5'000'000, "the last bucket holds 5 s");
// The bucket a delay of `delayUs` counts in.
std::size_t DelayBucketOf(std::uint32_t delayUs);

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
    static constexpr std::uint32_t kNoDelayYetUs = std::numeric_limits<std::uint32_t>::max();

    std::uint64_t totalDelayMs = 0;  // sum of the recorded delays
    std::uint64_t replyCount = 0;    // recorded delays
    std::uint64_t lostCount = 0;     // requests whose 5 s ran out, and failed lookups
    std::uint64_t sentCount = 0;     // Echo Requests sent
    std::uint32_t lastDelayMs = 0;
    std::uint32_t maxDelayMs = 0;
    std::uint32_t minDelayMs = kNoDelayYet;
    ProbeState state = ProbeState::Idle;
    int lookupError = 0;  // LookupFailed: the getaddrinfo() error (EAI_*)
    // Why requests go nowhere (an errno): no route (ENETUNREACH, EHOSTUNREACH), a zone that
    // names no interface (ENODEV), no IPv6 here (EAFNOSUPPORT); 0 again at the next reply.
    int problem = 0;
    bool answered = false;  // a request got its reply, the first request's (never recorded) too

    // The same recorded delays at the kernel stamps' precision, in microseconds.
    std::uint64_t totalDelayUs = 0;
    std::uint32_t lastDelayUs = 0;
    std::uint32_t maxDelayUs = 0;
    std::uint32_t minDelayUs = kNoDelayYetUs;
    double delaySquaresUs2 = 0;     // sum of squared differences from the mean (Welford)
    std::uint64_t jitterSumUs = 0;  // sum of |delay - the delay recorded before it|
    std::array<std::uint32_t, kDelayBuckets> histogram{};  // recorded delays per bucket

    // Where the requests go: the target's address once it is known.
    std::array<std::uint8_t, 16> addressBytes{};  // IPv4 in the first 4
    std::uint8_t addressFamily = 0;               // 0 not known yet, 4 or 6
    std::uint32_t addressScope = 0;               // IPv6 zone (interface index)

    // The target is down: 3 requests in a row were lost, or its name does not resolve; up again
    // at its next reply.
    bool down = false;
    std::uint64_t outageCount = 0;  // times it went down

    // Percentage of requests lost, truncated: 0 to 100.
    int LossPercent() const { return LossPercentOf(lostCount, replyCount); }
    // Mean, population standard deviation and jitter (the mean absolute difference of
    // consecutive delays, RFC 3550's measure without its smoothing) of the recorded delays, in
    // microseconds; none before there are enough.
    std::optional<double> MeanUs() const;
    std::optional<double> StdDevUs() const;
    std::optional<double> JitterUs() const;
    // The address as addressBytes and addressFamily hold it; none before it is known.
    std::optional<boost::asio::ip::address> Address() const;
    void SetAddress(const boost::asio::ip::address& address);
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
    Field<int> lookupError_, problem_;
    Field<std::uint64_t> totalDelayUs_, jitterSumUs_, outageCount_;
    Field<std::uint32_t> lastDelayUs_, maxDelayUs_, minDelayUs_;
    Field<double> delaySquaresUs2_;
    Field<std::uint8_t> down_;
    Field<std::uint64_t> addressHigh_, addressLow_;
    Field<std::uint8_t> addressFamily_;
    Field<std::uint32_t> addressScope_;
    std::array<Field<std::uint32_t>, kDelayBuckets> histogram_;
    static_assert(Field<std::uint64_t>::is_always_lock_free);
    static_assert(Field<double>::is_always_lock_free);
};

}  // namespace quorvex
