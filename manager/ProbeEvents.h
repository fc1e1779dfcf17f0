// What happens to the targets, for whatever reports it as it happens: the events file, the
// service's standard error, the desktop's notifications.
//
//   every probe's history (its changes and moves) -> ProbeEventFollower::Poll -> the events since
//   the last poll, oldest first -> EventJson (a line of the events file) or EventLine (a log)
//
// A follower reads the histories lock-free, as the views do; the worker never waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/DelayTimeMgr.h"

namespace quorvex {

struct ProbeEvent {
    enum class Kind { Down, Up, Moved };
    Kind kind = Kind::Down;
    // Down: when the first lost request was sent; Up: when the reply that ended it came;
    // Moved: when the lookup found the new address.
    ProbeClock::WallTime at;
    std::size_t row = 0;      // the probe's, in list order
    std::string target;       // the list line as written
    unsigned occurrence = 1;  // 1 for the first line with this text, 2 for the second, ...
    std::optional<boost::asio::ip::address> address;  // where requests go; Moved: the new one
    std::optional<boost::asio::ip::address> from;     // Moved: the old address
    std::uint32_t lost = 0;  // Down: lost in a row when it went; Up: lost during the outage
    std::optional<ProbeClock::Duration> length;  // Up: how long it was down
    std::string reason;  // Down: why (no reply, the lookup's error, no route, ...)
};

// Why requests to a probe go unanswered as far as it knows, in English: its lookup's error, a
// network error, or "" when nothing is known beyond the missing replies.
std::string DescribeProblem(const ProbeStatistics& statistics);

class ProbeEventFollower {
public:
    // Follows `manager`'s probes from now on: what happened before is not reported.
    explicit ProbeEventFollower(const DelayTimeMgr& manager);

    // The events since the last call (or since construction), oldest first.
    std::vector<ProbeEvent> Poll();

private:
    struct Cursor {
        std::uint64_t changes = 0, moves = 0;
    };
    const DelayTimeMgr& manager_;
    std::vector<Cursor> cursors_;        // one per probe
    std::vector<unsigned> occurrences_;  // one per probe
};

// One line of JSON without its line end, as the events file holds it: "time" (ISO 8601 local
// time with the offset, to the millisecond), "event" ("down", "up" or "moved"), "target",
// "occurrence", "address", and "lost", "length_s", "reason", "from" where they apply. A target
// text that is not valid UTF-8 or holds control characters is escaped so the line stays JSON.
std::string EventJson(const ProbeEvent& event);
// One line for a log, such as "2026-12-13T10:00:00.000+01:00 down www.example.com (192.0.2.1):
// 3 requests lost; no route to host".
std::string EventLine(const ProbeEvent& event);

}  // namespace quorvex
