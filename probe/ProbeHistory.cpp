/*
 * Keeps one probe's history in fixed-size rings of atomics that one writer fills and any thread
 * copies without locks. RecordExchange stores each outcome as a 16-bit time and a 16-bit delay
 * code and moves recentFrom_ past entries older than 10 minutes. Before that it calls
 * CloseMinutesBefore, which turns each wall-clock minute and five that has ended into a summary
 * that SummaryOf computes from the exchanges still held. Each write raises the ring's begun count
 * before storing the fields and publishes count after them. Readers copy what count names, then
 * drop the entries that begun shows may have been overwritten in the meantime.
 */
#include "probe/ProbeHistory.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace quorvex {

namespace {

constexpr auto kRelease = std::memory_order_release;
constexpr auto kAcquire = std::memory_order_acquire;

// Reserved for a lost request, which is why encoded delays stop at kLargestCode, one below it.
constexpr std::uint16_t kLostCode = 0xFFFF;
// Delays below this are kept to the microsecond and larger ones in kStepUs steps, so the largest
// code 0xFFFE decodes to 32 768 + 32 766 * 152 = 5 013 200 us.
constexpr std::uint32_t kExactBelowUs = 32768;
constexpr std::uint32_t kStepUs = 152;
constexpr std::uint16_t kLargestCode = 0xFFFE;
constexpr std::int64_t kTickMs = 100;  // an exchange's time is kept to this
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kFiveMs = 5 * kMinuteMs;
// 65 536 ticks of 100 ms is about 109 minutes, so an age taken modulo 2^16 is exact for anything
// within the 10 minutes kept.
static_assert(ProbeHistory::kExchangeSpan < std::chrono::milliseconds(kTickMs * 0x10000),
              "a 16-bit exchange time must be unambiguous over the span the ring keeps");

// Rounds toward negative infinity, unlike /: FloorDiv(-1, 100) is -1 where -1 / 100 is 0, so times
// before the epoch still fall into the right tick and minute.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

// The first index of a ring of `capacity` whose entry is still whole once `begun` was read.
std::uint64_t FirstWhole(std::uint64_t begun, std::size_t capacity) {
    // Example: with begun 1205 and capacity 1200, entries 0 to 4 may have been overwritten by
    // writes 1200 to 1204, so 5 is the first that is whole.
    return begun > capacity ? begun - capacity : 0;
}

// Announces the write of entry `index`, before its fields are stored (never taking back an
// announcement made for a later one).
void Begin(std::atomic<std::uint64_t>& begun, std::uint64_t index) {
    // Only the ring's one writer stores begun, so a relaxed load reads its own latest value.
    if (begun.load(std::memory_order_relaxed) < index + 1) begun.store(index + 1, kRelease);
}

}  // namespace

std::uint16_t ProbeHistory::EncodeDelay(std::uint32_t delayUs) {
    if (delayUs < kExactBelowUs) return static_cast<std::uint16_t>(delayUs);
    // Rounds to the nearest step: 40 000 us gives (7 232 + 76) / 152 = 48 steps and code 32 816,
    // which decodes to 40 064 us.
    const std::uint32_t steps = (delayUs - kExactBelowUs + kStepUs / 2) / kStepUs;
    // The cap at kLargestCode keeps any delay from being read back as lost.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(kExactBelowUs + steps, kLargestCode));
}

std::uint32_t ProbeHistory::DecodeDelay(std::uint16_t code) {
    if (code < kExactBelowUs) return code;
    // Returns the value EncodeDelay rounded to, the start of the step.
    return kExactBelowUs + (code - kExactBelowUs) * kStepUs;
}

std::optional<double> ProbeHistory::Recent::LossPercent() const {
    if (sent == 0) return std::nullopt;
    // For example, 2 lost of 8 sent gives 25.
    return 100.0 * lost / sent;
}

ProbeHistory::ProbeHistory(Duration wallMinusSteady) : wallMinusSteady_(wallMinusSteady) {}

// Adding wallMinusSteady_ puts the milliseconds on the wall clock's scale, so FloorDiv by 60 000
// falls on the wall clock's minutes.
std::int64_t ProbeHistory::ToMs(TimePoint t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (t + wallMinusSteady_).time_since_epoch())
        .count();
}

// The inverse of ToMs, to the millisecond.
ProbeHistory::TimePoint ProbeHistory::FromMs(std::int64_t ms) const {
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(ms))) -
           wallMinusSteady_;
}

void ProbeHistory::RecordExchange(TimePoint sentAt, std::optional<std::uint32_t> delayUs) {
    const std::int64_t ms = ToMs(sentAt);
    // Minutes before this exchange's minute are summarized now, while their exchanges are still in
    // the ring and before this one is added.
    CloseMinutesBefore(FloorDiv(ms, kMinuteMs));

    const std::uint64_t index = exchanges_.counts.count.load(std::memory_order_relaxed);
    // Read before this exchange replaces it, to tell below whether a silence longer than 10
    // minutes came before it.
    const std::int64_t previousMs = newestMs_.load(std::memory_order_relaxed);
    Begin(exchanges_.counts.begun, index);
    ExchangeSlot& slot = exchanges_.entries[index % kExchangeCapacity];
    // Only the 100 ms tick modulo 2^16 is kept; readers rebuild the full time against newestMs_.
    slot.at.store(static_cast<std::uint16_t>(FloorDiv(ms, kTickMs)), kRelease);
    slot.delay.store(delayUs ? EncodeDelay(*delayUs) : kLostCode, kRelease);
    newestMs_.store(ms, kRelease);

    // Entries older than 10 minutes before this one are no longer read.
    std::uint64_t from = std::max(recentFrom_.load(std::memory_order_relaxed),
                                  FirstWhole(index + 1, kExchangeCapacity));
    // The earliest send time still kept: 600 000 ms before this exchange.
    const std::int64_t oldestKept = ms - std::chrono::milliseconds(kExchangeSpan).count();
    // After a silence longer than the kept span, every earlier entry is stale. Its 16-bit tick may
    // also have wrapped, so the entries are dropped at once instead of being aged.
    if (index > 0 && previousMs < oldestKept) {
        from = index;
    } else {
        const std::int64_t tick = FloorDiv(ms, kTickMs);
        while (from < index) {
            const std::uint16_t at =
                exchanges_.entries[from % kExchangeCapacity].at.load(std::memory_order_relaxed);
            // The cast takes the age modulo 2^16. For tick 70 000 and an entry stored at 65 500,
            // the age is 4 500 ticks, so 450 s, which is still kept.
            const std::int64_t ageTicks = static_cast<std::uint16_t>(tick - at);
            // Stops at the first entry sent no earlier than oldestKept; entries are in send order,
            // so every later one is newer still.
            if ((tick - ageTicks) * kTickMs >= oldestKept) break;
            ++from;
        }
    }
    // Stored before the count is published, so a reader that acquires the new count also finds a
    // recentFrom_ at least this far on.
    recentFrom_.store(from, kRelease);
    exchanges_.counts.count.store(index + 1, kRelease);
}

void ProbeHistory::CloseMinutesBefore(std::int64_t minute) {
    // First exchange: nothing has ended yet, and the minute and five it falls in become entry 0 of
    // the summary rings.
    if (!openMinute_) {
        openMinute_ = minute;
        firstMinute_.store(minute, kRelease);
        firstFive_.store(FloorDiv(minute, 5), kRelease);
        return;
    }
    // An exchange in the same minute, or an earlier one, leaves the summaries alone.
    if (minute <= *openMinute_) return;
    // Only the last ring-full of a long gap is kept; the count moves past the rest.
    const auto writeMinute = [&](std::uint64_t index, std::int64_t m) {
        const Summary s = SummaryOf(m * kMinuteMs, (m + 1) * kMinuteMs);
        Begin(minutes_.counts.begun, index);
        MinuteSlot& slot = minutes_.entries[index % kMinuteCapacity];
        // A minute slot holds 8-bit counts, so a count above 255 is kept as 255.
        slot.sent.store(static_cast<std::uint8_t>(std::min<std::uint32_t>(s.sent, 255)), kRelease);
        slot.lost.store(static_cast<std::uint8_t>(std::min<std::uint32_t>(s.lost, 255)), kRelease);
        slot.min.store(EncodeDelay(s.minUs), kRelease);
        slot.median.store(EncodeDelay(s.medianUs), kRelease);
        slot.max.store(EncodeDelay(s.maxUs), kRelease);
        slot.mean.store(EncodeDelay(s.meanUs), kRelease);
        minutes_.counts.count.store(index + 1, kRelease);
    };
    const auto writeFive = [&](std::uint64_t index, std::int64_t f) {
        const Summary s = SummaryOf(f * kFiveMs, (f + 1) * kFiveMs);
        Begin(fives_.counts.begun, index);
        FiveMinuteSlot& slot = fives_.entries[index % kFiveMinuteCapacity];
        slot.sent.store(static_cast<std::uint16_t>(s.sent), kRelease);
        slot.lost.store(static_cast<std::uint16_t>(s.lost), kRelease);
        slot.min.store(EncodeDelay(s.minUs), kRelease);
        slot.median.store(EncodeDelay(s.medianUs), kRelease);
        slot.max.store(EncodeDelay(s.maxUs), kRelease);
        slot.mean.store(EncodeDelay(s.meanUs), kRelease);
        fives_.counts.count.store(index + 1, kRelease);
    };

    // A gap longer than a ring: the last ring-full is written; announced as one write first, so
    // no reader takes a slot the gap skipped for one of its minutes.
    const std::int64_t firstMinute = firstMinute_.load(std::memory_order_relaxed);
    // Example: with open minute 1000, firstMinute 900 and a new exchange in minute 1500, skipTo is
    // 1320. Minutes 1320 to 1499 go to indexes 420 to 599, and the 320 minutes before them are
    // never written.
    const std::int64_t skipTo = std::max(*openMinute_, minute - std::int64_t{kMinuteCapacity});
    if (skipTo > *openMinute_)
        Begin(minutes_.counts.begun, static_cast<std::uint64_t>(minute - 1 - firstMinute));
    for (std::int64_t m = skipTo; m < minute; ++m)
        writeMinute(static_cast<std::uint64_t>(m - firstMinute), m);

    // The fives that ended with these minutes; the five `minute` is in stays open.
    const std::int64_t firstFive = firstFive_.load(std::memory_order_relaxed);
    // A five ends only when `minute` falls in a later five than the open minute. Open minute 1003
    // and minute 1006 close five 200 (minutes 1000 to 1004); minute 1004 closes none.
    const std::int64_t fromFive = FloorDiv(*openMinute_, 5);
    const std::int64_t toFive = FloorDiv(minute, 5);
    // The same ring-full rule as for the minutes, with 288 fives.
    const std::int64_t skipToFive = std::max(fromFive, toFive - std::int64_t{kFiveMinuteCapacity});
    if (skipToFive > fromFive)
        Begin(fives_.counts.begun, static_cast<std::uint64_t>(toFive - 1 - firstFive));
    for (std::int64_t f = skipToFive; f < toFive; ++f)
        writeFive(static_cast<std::uint64_t>(f - firstFive), f);
    // This minute stays open until an exchange of a later minute arrives.
    openMinute_ = minute;
}

ProbeHistory::Summary ProbeHistory::SummaryOf(std::int64_t startMs, std::int64_t endMs) const {
    Summary s;
    s.start = FromMs(startMs);
    // The writer reads its own stores, so relaxed loads are enough here.
    const std::uint64_t count = exchanges_.counts.count.load(std::memory_order_relaxed);
    if (count == 0) return s;
    const std::int64_t newestTick = FloorDiv(newestMs_.load(std::memory_order_relaxed), kTickMs);
    // The writer's buffer for the delays whose median it takes, kept between calls.
    thread_local std::vector<std::uint32_t> delays;
    delays.clear();
    std::uint64_t sum = 0;
    // Starts at recentFrom_, since the 16-bit times of older entries cannot be rebuilt against the
    // newest tick.
    for (std::uint64_t i = recentFrom_.load(std::memory_order_relaxed); i < count; ++i) {
        const ExchangeSlot& slot = exchanges_.entries[i % kExchangeCapacity];
        const std::int64_t ageTicks =
            static_cast<std::uint16_t>(newestTick - slot.at.load(std::memory_order_relaxed));
        // The send time, at the start of its 100 ms tick, which decides the span it counts in.
        const std::int64_t ms = (newestTick - ageTicks) * kTickMs;
        if (ms < startMs || ms >= endMs) continue;
        ++s.sent;
        const std::uint16_t code = slot.delay.load(std::memory_order_relaxed);
        if (code == kLostCode) {
            ++s.lost;
            continue;
        }
        delays.push_back(DecodeDelay(code));
        sum += delays.back();
    }
    if (delays.empty()) return s;
    const auto [min, max] = std::minmax_element(delays.begin(), delays.end());
    s.minUs = *min;
    s.maxUs = *max;
    // Integer mean, rounded down.
    s.meanUs = static_cast<std::uint32_t>(sum / delays.size());
    // The lower median of an even count: a delay that was really measured.
    const auto middle = delays.begin() + static_cast<std::ptrdiff_t>((delays.size() - 1) / 2);
    std::nth_element(delays.begin(), middle, delays.end());
    s.medianUs = *middle;
    return s;
}

// The top bit of lostAndKind marks an Up change, so lost counts are capped below it at 2^31 - 1.
constexpr std::uint32_t kUpBit = 0x8000'0000u;

void ProbeHistory::RecordChange(const Change& change) {
    const std::uint64_t index = changes_.counts.count.load(std::memory_order_relaxed);
    Begin(changes_.counts.begun, index);
    const std::size_t slot = index % kChangeCapacity;
    changes_.atUs[slot].store(
        std::chrono::duration_cast<std::chrono::microseconds>(change.at.time_since_epoch()).count(),
        kRelease);
    changes_.lostAndKind[slot].store(
        std::min(change.lostRequests, kUpBit - 1) | (change.kind == Change::Kind::Up ? kUpBit : 0),
        kRelease);
    changes_.counts.count.store(index + 1, kRelease);
}

namespace {

// An IPv4 address fills the first four of the 16 bytes and keeps scope 0.
void StoreAddress(const boost::asio::ip::address& address, auto& slot) {
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t scope = 0;
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
        scope = static_cast<std::uint32_t>(address.to_v6().scope_id());
    }
    std::uint64_t high, low;
    // Copied bytewise into two words and back the same way in LoadAddress, so the byte order
    // survives on any endianness.
    std::memcpy(&high, bytes.data(), 8);
    std::memcpy(&low, bytes.data() + 8, 8);
    slot.high.store(high, kRelease);
    slot.low.store(low, kRelease);
    slot.scope.store(scope, kRelease);
    slot.family.store(address.is_v4() ? 4 : 6, kRelease);
}

boost::asio::ip::address LoadAddress(const auto& slot) {
    const std::uint64_t high = slot.high.load(kAcquire), low = slot.low.load(kAcquire);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &high, 8);
    std::memcpy(bytes.data() + 8, &low, 8);
    // Family 4 takes only the first four bytes.
    if (slot.family.load(kAcquire) == 4)
        return boost::asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
    return boost::asio::ip::address_v6(bytes, slot.scope.load(kAcquire));
}

// Microseconds since the wall clock's epoch, as RecordChange and RecordMove store them.
ProbeClock::WallTime WallFromUs(std::int64_t us) {
    return ProbeClock::WallTime(
        std::chrono::duration_cast<ProbeClock::WallTime::duration>(std::chrono::microseconds(us)));
}

}  // namespace

void ProbeHistory::RecordMove(const Move& move) {
    const std::uint64_t index = moves_.counts.count.load(std::memory_order_relaxed);
    Begin(moves_.counts.begun, index);
    MoveSlot& slot = moves_.entries[index % kMoveCapacity];
    slot.atUs.store(
        std::chrono::duration_cast<std::chrono::microseconds>(move.at.time_since_epoch()).count(),
        kRelease);
    StoreAddress(move.from, slot.from);
    StoreAddress(move.to, slot.to);
    moves_.counts.count.store(index + 1, kRelease);
}

std::vector<ProbeHistory::Move> ProbeHistory::Moves() const {
    // The count is acquired first: every entry below it was fully stored before it was published.
    const std::uint64_t count = moves_.counts.count.load(kAcquire);
    const std::uint64_t from = FirstWhole(count, kMoveCapacity);
    std::vector<Move> read;
    for (std::uint64_t i = from; i < count; ++i) {
        const MoveSlot& slot = moves_.entries[i % kMoveCapacity];
        read.push_back(
            {WallFromUs(slot.atUs.load(kAcquire)), LoadAddress(slot.from), LoadAddress(slot.to)});
    }
    // begun is read after the copies, since any entry below begun - capacity may have been
    // overwritten while it was copied. Example: count 12 copies entries 2 to 11, and if begun has
    // reached 14, entries 2 and 3 are dropped.
    const std::uint64_t whole = FirstWhole(moves_.counts.begun.load(kAcquire), kMoveCapacity);
    if (whole > from)
        read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                    whole - from, read.size())));
    return read;
}

std::vector<ProbeHistory::Exchange> ProbeHistory::Exchanges() const {
    // Sized for the whole ring, then shrunk to what NewestExchanges filled.
    std::vector<Exchange> read(kExchangeCapacity);
    read.resize(NewestExchanges(read));
    return read;
}

std::size_t ProbeHistory::NewestExchanges(std::span<Exchange> into) const {
    const std::uint64_t count = exchanges_.counts.count.load(kAcquire);
    const std::int64_t newestTick = FloorDiv(newestMs_.load(kAcquire), kTickMs);
    const std::uint64_t wanted = std::min<std::uint64_t>(into.size(), count);
    // Three limits: nothing older than 10 minutes, nothing already overwritten, and no more than
    // `into` has room for. count - wanted cannot go below 0 since wanted is at most count.
    const std::uint64_t from = std::max(
        {recentFrom_.load(kAcquire), FirstWhole(count, kExchangeCapacity), count - wanted});
    std::size_t read = 0;
    for (std::uint64_t i = from; i < count; ++i) {
        const ExchangeSlot& slot = exchanges_.entries[i % kExchangeCapacity];
        const std::int64_t ageTicks =
            static_cast<std::uint16_t>(newestTick - slot.at.load(kAcquire));
        const std::uint16_t delay = slot.delay.load(kAcquire);
        Exchange& e = into[read++];
        e.at = FromMs((newestTick - ageTicks) * kTickMs);
        e.delayUs = delay == kLostCode ? std::nullopt : std::optional(DecodeDelay(delay));
    }
    // Those an overwrite announced meanwhile may be torn.
    const std::uint64_t whole =
        FirstWhole(exchanges_.counts.begun.load(kAcquire), kExchangeCapacity);
    if (whole > from) {
        const auto torn = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(whole - from, read));
        // The torn entries are the oldest copied, and the rest slide to the front so `into` still
        // starts with the oldest whole entry.
        std::move(into.begin() + torn, into.begin() + static_cast<std::ptrdiff_t>(read),
                  into.begin());
        read -= static_cast<std::size_t>(torn);
    }
    return read;
}

namespace {

template <typename Slot, std::size_t N, typename Counts>
std::vector<ProbeHistory::Summary> ReadSummaries(const Counts& counts,
                                                 const std::array<Slot, N>& entries,
                                                 std::int64_t first, std::int64_t spanMs,
                                                 const auto& fromMs) {
    const std::uint64_t count = counts.count.load(kAcquire);
    std::vector<ProbeHistory::Summary> read;
    const std::uint64_t from = FirstWhole(count, N);
    for (std::uint64_t i = from; i < count; ++i) {
        const Slot& slot = entries[i % N];
        ProbeHistory::Summary s;
        // Entry i covers span first + i, since the writer indexes each minute or five by its
        // distance from the first, across skipped gaps too.
        s.start = fromMs((first + static_cast<std::int64_t>(i)) * spanMs);
        s.sent = slot.sent.load(kAcquire);
        s.lost = slot.lost.load(kAcquire);
        s.minUs = ProbeHistory::DecodeDelay(slot.min.load(kAcquire));
        s.medianUs = ProbeHistory::DecodeDelay(slot.median.load(kAcquire));
        s.maxUs = ProbeHistory::DecodeDelay(slot.max.load(kAcquire));
        s.meanUs = ProbeHistory::DecodeDelay(slot.mean.load(kAcquire));
        read.push_back(s);
    }
    // The same discard of entries an overwrite may have touched, as in Moves.
    const std::uint64_t whole = FirstWhole(counts.begun.load(kAcquire), N);
    if (whole > from)
        read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                    whole - from, read.size())));
    return read;
}

}  // namespace

std::vector<ProbeHistory::Summary> ProbeHistory::Minutes() const {
    // The count first: the first minute is stored before any count is.
    const std::uint64_t count = minutes_.counts.count.load(kAcquire);
    if (count == 0) return {};
    return ReadSummaries(minutes_.counts, minutes_.entries, firstMinute_.load(kAcquire), kMinuteMs,
                         [this](std::int64_t ms) { return FromMs(ms); });
}

std::vector<ProbeHistory::Summary> ProbeHistory::FiveMinutes() const {
    const std::uint64_t count = fives_.counts.count.load(kAcquire);
    // No five has ended yet.
    if (count == 0) return {};
    return ReadSummaries(fives_.counts, fives_.entries, firstFive_.load(kAcquire), kFiveMs,
                         [this](std::int64_t ms) { return FromMs(ms); });
}

std::vector<ProbeHistory::Change> ProbeHistory::Changes() const {
    const std::uint64_t count = changes_.counts.count.load(kAcquire);
    const std::uint64_t from = FirstWhole(count, kChangeCapacity);
    std::vector<Change> read;
    for (std::uint64_t i = from; i < count; ++i) {
        const std::size_t slot = i % kChangeCapacity;
        const std::uint32_t lostAndKind = changes_.lostAndKind[slot].load(kAcquire);
        Change c;
        c.at = WallFromUs(changes_.atUs[slot].load(kAcquire));
        // The top bit removed leaves the lost count.
        c.lostRequests = lostAndKind & ~kUpBit;
        c.kind = lostAndKind & kUpBit ? Change::Kind::Up : Change::Kind::Down;
        read.push_back(c);
    }
    const std::uint64_t whole = FirstWhole(changes_.counts.begun.load(kAcquire), kChangeCapacity);
    if (whole > from)
        read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                    whole - from, read.size())));
    return read;
}

ProbeHistory::Recent ProbeHistory::RecentFigures(TimePoint now, Duration span) const {
    Recent recent;
    double sum = 0;
    std::uint32_t replies = 0;
    const TimePoint since = now - span;
    TimePoint exchangesFrom = since;
    // Beyond 10 minutes, whole minutes from the minute ring cover the span, since the exchange
    // ring holds only 10 minutes.
    if (span > kExchangeSpan) {
        // Whole minutes first, then the exchanges after the last of them.
        for (const Summary& s : Minutes()) {
            // Only minutes that start after `since` are counted, and each is counted whole.
            if (s.start <= since) continue;
            recent.sent += s.sent;
            recent.lost += s.lost;
            // Each minute's mean is weighted by its replies, so the result is the mean over all
            // replies, up to each summary's rounded-down mean.
            sum += static_cast<double>(s.meanUs) * s.Replies();
            replies += s.Replies();
            // The filter below keeps exchanges after exchangesFrom, so with one clock tick off the
            // newest minute's end, none is counted in both a minute and the exchanges.
            exchangesFrom = std::max(exchangesFrom, s.start + kMinute - Duration(1));
        }
    }
    // Those after exchangesFrom are the newest: as many as that time holds at the ring's rhythm
    // (one per kExchangeSpan / kExchangeCapacity, one more where the times' rounding puts it,
    // and a few sent since `now` was read), and all of them when that was not enough.
    thread_local std::vector<Exchange> read;  // a reader's buffer, kept between calls
    const std::int64_t windowNs = (now - exchangesFrom).count();
    const std::int64_t spanNs = Duration(kExchangeSpan).count();
    // Example: a 60 s window reads 60 * 1200 / 600 + 4 = 124 entries rather than 1200.
    const std::size_t likely =
        windowNs >= spanNs
            ? kExchangeCapacity
            : std::min(static_cast<std::size_t>(std::max<std::int64_t>(windowNs, 0) *
                                                std::int64_t{kExchangeCapacity} / spanNs) +
                           4,
                       kExchangeCapacity);
    read.resize(likely);
    std::size_t got = NewestExchanges(read);
    // A full read whose oldest entry is still inside the window may have missed older ones, so the
    // whole ring is read again.
    if (got == likely && likely < kExchangeCapacity && read.front().at > exchangesFrom) {
        read.resize(kExchangeCapacity);
        got = NewestExchanges(read);
    }
    for (const Exchange& e : std::span(read).first(got)) {
        // Exchanges recorded after `now` was read are left out.
        if (e.at <= exchangesFrom || e.at > now) continue;
        ++recent.sent;
        if (!e.delayUs) {
            ++recent.lost;
            continue;
        }
        sum += *e.delayUs;
        ++replies;
    }
    if (replies > 0) recent.meanUs = sum / replies;
    return recent;
}

// The history of every one of up to tens of thousands of targets.
static_assert(sizeof(ProbeHistory) <= 12 * 1024, "at most 12 KiB a target");

}  // namespace quorvex
