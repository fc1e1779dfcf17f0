// What happened to a probe's requests over the last day, for the views that draw it: every
// exchange of the last 10 minutes, one-minute summaries of the last 3 hours, five-minute
// summaries of the last 24 hours, the last 100 times the target went down or came back, and the
// last 10 times its name moved to another address.
//
//   worker: RecordExchange (each request's outcome) -> the exchange ring; a minute or five that
//           ends -> its summary (sent, lost, smallest, median, largest and mean delay), computed
//           from the exchanges it holds -> the summary rings
//           RecordChange (down, up) -> the change ring; RecordMove -> the move ring
//   readers on any thread: copies of the rings, never waiting for the worker
//
// Memory is fixed and small, since a list may hold 10 000 targets: 4 bytes an exchange, 10 or 12
// bytes a summary, 12 bytes a change, 56 a move, under 12 KiB in all. Delays are kept in
// microseconds to 32.767 ms, and in steps of 152 us above (a relative error under 0.5 %); exchange
// times to 100 ms. Summaries follow the wall clock's minutes.
//
// Each ring has one writer. It stores an entry's fields, then publishes the count of entries
// written; it announces every overwrite first. A reader copies the entries the count names and
// keeps those no overwrite announced meanwhile could have touched, so it sees each entry whole.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "probe/ProbeClock.h"

namespace quorvex {

class ProbeHistory {
public:
    using TimePoint = ProbeClock::TimePoint;
    using Duration = ProbeClock::Duration;

    static constexpr auto kExchangeSpan = std::chrono::minutes(10);
    // The most exchanges 10 minutes can hold: one every 500 ms, the pause after an immediate
    // reply.
    static constexpr std::size_t kExchangeCapacity = 1200;
    static constexpr auto kMinute = std::chrono::minutes(1);
    static constexpr std::size_t kMinuteCapacity = 180;  // 3 hours
    static constexpr auto kFiveMinutes = std::chrono::minutes(5);
    static constexpr std::size_t kFiveMinuteCapacity = 288;  // 24 hours
    static constexpr std::size_t kChangeCapacity = 100;
    static constexpr std::size_t kMoveCapacity = 10;

    // One request and its outcome.
    struct Exchange {
        TimePoint at;                          // when it was sent (or its lookup failed)
        std::optional<std::uint32_t> delayUs;  // none: lost
    };

    // The exchanges of one minute or five.
    struct Summary {
        TimePoint start;  // of the span (a wall-clock minute, on the probe's clock)
        std::uint32_t sent = 0;
        std::uint32_t lost = 0;
        // Of the exchanges that got a reply; 0 when none did.
        std::uint32_t minUs = 0, medianUs = 0, maxUs = 0, meanUs = 0;
        std::uint32_t Replies() const { return sent - lost; }
    };

    // The target went down, or came back.
    struct Change {
        enum class Kind : std::uint8_t { Down, Up };
        Kind kind = Kind::Down;
        ProbeClock::WallTime at;  // Down: the first lost request; Up: the reply that ended it
        std::uint32_t lostRequests = 0;  // Down: lost in a row when it went; Up: during the outage
    };

    // The target's name, looked up again, named another address; requests went there from then.
    struct Move {
        ProbeClock::WallTime at;
        boost::asio::ip::address from, to;
    };

    // Loss and mean over a span that ends now.
    struct Recent {
        std::uint32_t sent = 0, lost = 0;
        std::optional<double> meanUs;  // none without a reply
        std::optional<double> LossPercent() const;
    };

    // `wallMinusSteady`: the wall clock's time minus the probe's clock's, so summaries begin at
    // wall-clock minutes.
    explicit ProbeHistory(Duration wallMinusSteady = {});
    ProbeHistory(const ProbeHistory&) = delete;
    ProbeHistory& operator=(const ProbeHistory&) = delete;

    // The writer: one request's outcome, in the order the requests were sent.
    void RecordExchange(TimePoint sentAt, std::optional<std::uint32_t> delayUs);
    void RecordChange(const Change& change);
    void RecordMove(const Move& move);

    // Any thread, never waiting for the writer; oldest first.
    std::vector<Exchange> Exchanges() const;   // the last 10 minutes
    std::vector<Summary> Minutes() const;      // the ended minutes of the last 3 hours
    std::vector<Summary> FiveMinutes() const;  // the ended five minutes of the last 24 hours
    std::vector<Change> Changes() const;       // the last 100
    std::vector<Move> Moves() const;           // the last 10
    // The newest into.size() exchanges of the last 10 minutes, oldest first, into `into`; returns
    // how many there were. Allocates nothing, so a view can read thousands of probes a second.
    std::size_t NewestExchanges(std::span<Exchange> into) const;
    // Every change (move) recorded so far: a reader that follows them reads on from its last
    // count; the newest of Changes() (Moves()) is number count - 1.
    std::uint64_t ChangeCount() const {
        return changes_.counts.count.load(std::memory_order_acquire);
    }
    std::uint64_t MoveCount() const { return moves_.counts.count.load(std::memory_order_acquire); }
    // Loss and mean over the exchanges sent in (now - span, now]: the exchanges for up to 10
    // minutes, the one-minute summaries beyond (an hour at most counts whole minutes).
    Recent RecentFigures(TimePoint now, Duration span) const;

    // How a delay is kept: exactly to 32 767 us, in 152 us steps above.
    static std::uint16_t EncodeDelay(std::uint32_t delayUs);
    static std::uint32_t DecodeDelay(std::uint16_t code);

private:
    // The counts of a ring: `count` entries were written (the last at count - 1), `begun` is the
    // count a write in progress will make. A reader keeps entry i when i >= begun - capacity.
    struct Counts {
        std::atomic<std::uint64_t> count{0}, begun{0};
    };
    struct ExchangeSlot {
        std::atomic<std::uint16_t> at;     // the send time in 100 ms, modulo 2^16
        std::atomic<std::uint16_t> delay;  // EncodeDelay, or kLostCode
    };
    struct MinuteSlot {
        std::atomic<std::uint8_t> sent, lost;
        std::atomic<std::uint16_t> min, median, max, mean;
    };
    struct FiveMinuteSlot {
        std::atomic<std::uint16_t> sent, lost;
        std::atomic<std::uint16_t> min, median, max, mean;
    };
    // Two arrays rather than an array of slots: 12 bytes a change instead of 16.
    struct ChangeRing {
        Counts counts;
        std::array<std::atomic<std::int64_t>, kChangeCapacity> atUs;  // wall clock, since the epoch
        std::array<std::atomic<std::uint32_t>, kChangeCapacity> lostAndKind;  // kind: the top bit
    };
    struct AddressSlot {
        std::atomic<std::uint64_t> high, low;
        std::atomic<std::uint32_t> scope;
        std::atomic<std::uint8_t> family;  // 4 or 6
    };
    struct MoveSlot {
        std::atomic<std::int64_t> atUs;
        AddressSlot from, to;
    };

    template <typename Slot, std::size_t N>
    struct Ring {
        Counts counts;
        std::array<Slot, N> entries;
    };

    void CloseMinutesBefore(std::int64_t minute);
    // The summary of the exchanges sent in [startMs, endMs); the writer's.
    Summary SummaryOf(std::int64_t startMs, std::int64_t endMs) const;
    TimePoint FromMs(std::int64_t ms) const;
    std::int64_t ToMs(TimePoint t) const;

    const Duration wallMinusSteady_;
    Ring<ExchangeSlot, kExchangeCapacity> exchanges_;
    // The newest exchange's time in ms (see ToMs), and the count from which on entries are no
    // older than 10 minutes before it: a 16-bit time is read against these.
    std::atomic<std::int64_t> newestMs_{0};
    std::atomic<std::uint64_t> recentFrom_{0};
    // Summaries of every minute and five from the first on, ended ones only: entry i is minute
    // (or five) first + i. A gap longer than a ring moves the count past what it skipped.
    Ring<MinuteSlot, kMinuteCapacity> minutes_;
    std::atomic<std::int64_t> firstMinute_{0};
    Ring<FiveMinuteSlot, kFiveMinuteCapacity> fives_;
    std::atomic<std::int64_t> firstFive_{0};
    ChangeRing changes_;
    Ring<MoveSlot, kMoveCapacity> moves_;
    // The writer's own: the minute the newest exchange fell in, or none yet.
    std::optional<std::int64_t> openMinute_;
};

}  // namespace quorvex
