/*
 * Derives the reported figures (mean, deviation, jitter, loss, histogram bucket) from the running
 * sums a ProbeStatistics holds, converts its target address between Boost.Asio form and a flat
 * 16-byte array, and copies whole sets through PublishedStatistics. Publish is for the single
 * writer and brackets its field stores between an odd and an even sequence value. Read copies
 * every field and returns only when the sequence was even before the copy and unchanged after it.
 * The address travels as two 64-bit halves, so every field fits one atomic.
 */
#include "probe/ProbeStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace quorvex {

// Takes the first bucket whose bound is at least the delay: 120 us passes 50 and 100 and stops at
// bucket 2 (200 us).
std::size_t DelayBucketOf(std::uint32_t delayUs) {
    // The loop stops at bucket 16 (bound 3,276,800 us), so any larger delay, even beyond the last
    // bound, lands in the last bucket.
    for (std::size_t bucket = 0; bucket + 1 < kDelayBuckets; ++bucket)
        if (delayUs <= DelayBucketBoundUs(bucket)) return bucket;
    return kDelayBuckets - 1;
}

std::optional<double> ProbeStatistics::MeanUs() const {
    if (replyCount == 0) return std::nullopt;
    // Example: 3 replies summing 600 us give 200.0.
    return static_cast<double>(totalDelayUs) / static_cast<double>(replyCount);
}

std::optional<double> ProbeStatistics::StdDevUs() const {
    if (replyCount == 0) return std::nullopt;
    // delaySquaresUs2 is a Welford sum, so dividing by the count gives the population variance:
    // delays 100 and 300 us sum to 20000, /2 = 10000, sqrt = 100.
    return std::sqrt(delaySquaresUs2 / static_cast<double>(replyCount));
}

std::optional<boost::asio::ip::address> ProbeStatistics::Address() const {
    if (addressFamily == 4) {
        boost::asio::ip::address_v4::bytes_type bytes;
        std::copy_n(addressBytes.begin(), bytes.size(), bytes.begin());
        return boost::asio::ip::address_v4(bytes);
    }
    // The scope travels with the bytes, so a link-local address keeps its interface.
    if (addressFamily == 6) return boost::asio::ip::address_v6(addressBytes, addressScope);
    return std::nullopt;
}

void ProbeStatistics::SetAddress(const boost::asio::ip::address& address) {
    // Zeroing first leaves bytes 4 to 15 at 0 for IPv4, so the defaulted operator== and the two
    // published halves never carry bytes from an earlier address.
    addressBytes = {};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), addressBytes.begin());
        addressFamily = 4;
        addressScope = 0;
    } else {
        addressBytes = address.to_v6().to_bytes();
        addressFamily = 6;
        addressScope = static_cast<std::uint32_t>(address.to_v6().scope_id());
    }
}

std::optional<double> ProbeStatistics::JitterUs() const {
    // n delays give n - 1 consecutive differences: 100, 300 and 200 us sum to 200 + 100 = 300, /2
    // = 150.
    if (replyCount < 2) return std::nullopt;
    return static_cast<double>(jitterSumUs) / static_cast<double>(replyCount - 1);
}

int LossPercentOf(std::uint64_t lost, std::uint64_t replies) {
    const std::uint64_t total = lost + replies;
    // No requests counted yet reads as 0 %, not a division by zero.
    if (total == 0) return 0;
    // The cast truncates: 1 lost with 2 replies is 33.3 and gives 33.
    return static_cast<int>(static_cast<double>(lost) / static_cast<double>(total) * 100.0);
}

// A sequence lock without fences (ThreadSanitizer does not model fences): every field is
// stored with release, so no field store can be seen before the odd counter, and loaded with
// acquire, so the counter's second read cannot happen before any field load. A reader that
// loads any field of an unfinished write therefore sees the counter moved and reads again. On
// x86 these orders cost nothing over relaxed ones.
void PublishedStatistics::Publish(const ProbeStatistics& s) noexcept {
    constexpr auto release = std::memory_order_release;
    // Relaxed is enough here: only this thread ever stores the counter.
    const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    // Odd from here on, so a reader that starts now retries.
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    totalDelayMs_.store(s.totalDelayMs, release);
    replyCount_.store(s.replyCount, release);
    lostCount_.store(s.lostCount, release);
    sentCount_.store(s.sentCount, release);
    lastDelayMs_.store(s.lastDelayMs, release);
    maxDelayMs_.store(s.maxDelayMs, release);
    minDelayMs_.store(s.minDelayMs, release);
    state_.store(static_cast<std::uint8_t>(s.state), release);
    lookupError_.store(s.lookupError, release);
    problem_.store(s.problem, release);
    answered_.store(s.answered, release);
    totalDelayUs_.store(s.totalDelayUs, release);
    jitterSumUs_.store(s.jitterSumUs, release);
    outageCount_.store(s.outageCount, release);
    lastDelayUs_.store(s.lastDelayUs, release);
    maxDelayUs_.store(s.maxDelayUs, release);
    minDelayUs_.store(s.minDelayUs, release);
    delaySquaresUs2_.store(s.delaySquaresUs2, release);
    down_.store(s.down, release);
    for (std::size_t i = 0; i < kDelayBuckets; ++i) histogram_[i].store(s.histogram[i], release);
    std::uint64_t high, low;
    // The 16 address bytes are split into two 64-bit words, the width the header asserts
    // lock-free, and joined again in Read.
    std::memcpy(&high, s.addressBytes.data(), 8);
    std::memcpy(&low, s.addressBytes.data() + 8, 8);
    addressHigh_.store(high, release);
    addressLow_.store(low, release);
    addressFamily_.store(s.addressFamily, release);
    addressScope_.store(s.addressScope, release);
    // Even again; the release store lets a reader that sees this value also see every field above.
    // Wrapping past 2^32 keeps the parity.
    sequence_.store(sequence + 2, release);
}

ProbeStatistics PublishedStatistics::Read() const noexcept {
    constexpr auto acquire = std::memory_order_acquire;
    for (;;) {
        const std::uint32_t before = sequence_.load(acquire);
        // An odd value means a copy now would mix two sets.
        if (before & 1) {
            // The writer is between its two steps, a few stores long; let it finish.
            std::this_thread::yield();
            continue;
        }
        // A fresh default set each pass, so a discarded pass leaves nothing behind.
        ProbeStatistics s;
        s.totalDelayMs = totalDelayMs_.load(acquire);
        s.replyCount = replyCount_.load(acquire);
        s.lostCount = lostCount_.load(acquire);
        s.sentCount = sentCount_.load(acquire);
        s.lastDelayMs = lastDelayMs_.load(acquire);
        s.maxDelayMs = maxDelayMs_.load(acquire);
        s.minDelayMs = minDelayMs_.load(acquire);
        s.state = static_cast<ProbeState>(state_.load(acquire));
        s.lookupError = lookupError_.load(acquire);
        s.problem = problem_.load(acquire);
        s.answered = answered_.load(acquire) != 0;
        s.totalDelayUs = totalDelayUs_.load(acquire);
        s.jitterSumUs = jitterSumUs_.load(acquire);
        s.outageCount = outageCount_.load(acquire);
        s.lastDelayUs = lastDelayUs_.load(acquire);
        s.maxDelayUs = maxDelayUs_.load(acquire);
        s.minDelayUs = minDelayUs_.load(acquire);
        s.delaySquaresUs2 = delaySquaresUs2_.load(acquire);
        s.down = down_.load(acquire) != 0;
        for (std::size_t i = 0; i < kDelayBuckets; ++i)
            s.histogram[i] = histogram_[i].load(acquire);
        const std::uint64_t high = addressHigh_.load(acquire), low = addressLow_.load(acquire);
        std::memcpy(s.addressBytes.data(), &high, 8);
        std::memcpy(s.addressBytes.data() + 8, &low, 8);
        s.addressFamily = addressFamily_.load(acquire);
        s.addressScope = addressScope_.load(acquire);
        // A changed counter means a Publish overlapped the copy; the loop starts over with a new
        // before value.
        if (sequence_.load(std::memory_order_relaxed) == before) return s;
    }
}

}  // namespace quorvex
