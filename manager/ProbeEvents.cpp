/*
 * Turns the probes' histories into events and writes each one as a JSON line or a log line. The
 * follower keeps one cursor per probe: the change and move counts it has already reported. Poll
 * compares each probe's counts with its cursor and reads the kept history rings. It makes a Down
 * or Up event for each new change and a Moved event for each new move, then moves the cursor
 * forward and sorts every event by time. DescribeProblem gives a Down event its reason, and
 * EventJson and EventLine format a single event.
 */
#include "manager/ProbeEvents.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "manager/TargetText.h"
#include "manager/TimeStamp.h"

namespace quorvex {

namespace {

// `text` as a JSON string (RFC 8259): quoted, with backslash, quote and every control character
// escaped. ShownText has made it well-formed UTF-8 already.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Seconds(ProbeClock::Duration length) {
    char text[32];
    // Three decimals of seconds, for example 1500 ms gives "1.500".
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(length).count());
    return text;
}

const char* KindName(ProbeEvent::Kind kind) {
    switch (kind) {
        case ProbeEvent::Kind::Down:
            return "down";
        case ProbeEvent::Kind::Up:
            return "up";
        case ProbeEvent::Kind::Moved:
            return "moved";
    }
    // Every enumerator returns inside the switch; this covers only a value outside the three.
    return "";
}

}  // namespace

std::string DescribeProblem(const ProbeStatistics& s) {
    // A failed lookup takes precedence over any socket error, since the probe has no address to
    // send to.
    if (s.lookupError != 0) return std::string("lookup failed: ") + ::gai_strerror(s.lookupError);
    // The words the window's tooltip and the terminal view use (i18n/ProbeStatus.cpp), in English.
    const bool v6 = s.addressFamily == 6;
    switch (s.problem) {
        case 0:
            // An empty reason means nothing is known beyond missing replies; Poll turns it into
            // "no reply".
            return {};
        case ENETUNREACH:
            return v6 ? "no IPv6 route to the address" : "network is unreachable";
        case EHOSTUNREACH:
            return "no route to host";
        case ENODEV:
            return "no such network interface (the address's zone)";
        case EADDRNOTAVAIL:
            return v6 ? "IPv6 is switched off on this system" : "no local address to send from";
        case EAFNOSUPPORT:
            return "no IPv6 on this system";
        default:
            return std::strerror(s.problem);
    }
}

ProbeEventFollower::ProbeEventFollower(const DelayTimeMgr& manager) : manager_(manager) {
    // Counts each host text in list order, so texts a, b, a get occurrences 1, 1, 2.
    std::map<std::string, unsigned> seen;
    for (const auto& probe : manager.probes) {
        // Each cursor starts at the current counts, so history from before construction is never
        // reported. Poll indexes cursors_ and occurrences_ by row, so they must match the probe
        // list as it is here.
        cursors_.push_back({probe->History().ChangeCount(), probe->History().MoveCount()});
        occurrences_.push_back(++seen[probe->hostText]);
    }
}

std::vector<ProbeEvent> ProbeEventFollower::Poll() {
    std::vector<ProbeEvent> events;
    for (std::size_t row = 0; row < manager_.probes.size(); ++row) {
        const DelayTimeProbe& probe = *manager_.probes[row];
        const ProbeHistory& history = probe.History();
        Cursor& cursor = cursors_[row];
        const std::uint64_t changeCount = history.ChangeCount();
        const std::uint64_t moveCount = history.MoveCount();
        // Unchanged probes are skipped, so Statistics() is read only for probes with something to
        // report.
        if (changeCount == cursor.changes && moveCount == cursor.moves) continue;

        // Read once at poll time, so a Down event's reason and address reflect the probe's state
        // now, not its state at the change.
        const ProbeStatistics statistics = probe.Statistics();
        ProbeEvent base;
        base.row = row;
        base.target = probe.hostText;
        base.occurrence = occurrences_[row];
        base.address = statistics.Address();

        // The rings hold the newest changes; their first is number count - size.
        const std::vector<ProbeHistory::Change> changes = history.Changes();
        // For example, with a count of 10 and 4 kept changes, changes 6 to 9 sit at indices 0 to
        // 3. A cursor at 3 then starts from 6, and changes 3 to 5, already dropped from the ring,
        // are lost.
        const std::uint64_t firstKept = changeCount - changes.size();
        for (std::uint64_t n = std::max(cursor.changes, firstKept); n < changeCount; ++n) {
            const ProbeHistory::Change& change = changes[n - firstKept];
            ProbeEvent event = base;
            event.at = change.at;
            event.lost = change.lostRequests;
            if (change.kind == ProbeHistory::Change::Kind::Down) {
                event.kind = ProbeEvent::Kind::Down;
                event.reason = DescribeProblem(statistics);
                if (event.reason.empty()) event.reason = "no reply";
            } else {
                event.kind = ProbeEvent::Kind::Up;
                // An Up event gets a length only when the Down before it is still in the ring.
                if (n > firstKept &&
                    changes[n - firstKept - 1].kind == ProbeHistory::Change::Kind::Down)
                    event.length = change.at - changes[n - firstKept - 1].at;
            }
            events.push_back(std::move(event));
        }
        const std::vector<ProbeHistory::Move> moves = history.Moves();
        const std::uint64_t firstMove = moveCount - moves.size();
        for (std::uint64_t n = std::max(cursor.moves, firstMove); n < moveCount; ++n) {
            ProbeEvent event = base;
            event.kind = ProbeEvent::Kind::Moved;
            event.at = moves[n - firstMove].at;
            event.from = moves[n - firstMove].from;
            // The address becomes the move's new one, replacing the current address taken from the
            // statistics.
            event.address = moves[n - firstMove].to;
            events.push_back(std::move(event));
        }
        // The cursor takes the counts read at the top of this pass, so anything recorded since
        // then comes in the next Poll.
        cursor = {changeCount, moveCount};
    }
    // A stable sort keeps row order, and within a row keeps changes before moves, when times are
    // equal.
    std::stable_sort(events.begin(), events.end(),
                     [](const ProbeEvent& a, const ProbeEvent& b) { return a.at < b.at; });
    return events;
}

std::string EventJson(const ProbeEvent& event) {
    std::string out = "{\"time\":" + JsonString(LocalTimeStampMs(event.at)) + ",\"event\":\"" +
                      KindName(event.kind) +
                      "\",\"target\":" + JsonString(ShownText(event.target)) +
                      ",\"occurrence\":" + std::to_string(event.occurrence);
    // A Moved event carries "from" and "to" in place of "address" and "lost", and leaves out an
    // unknown address instead of writing null.
    if (event.kind == ProbeEvent::Kind::Moved) {
        if (event.from) out += ",\"from\":" + JsonString(event.from->to_string());
        if (event.address) out += ",\"to\":" + JsonString(event.address->to_string());
        return out + "}";
    }
    out += ",\"address\":";
    out += event.address ? JsonString(event.address->to_string()) : "null";
    out += ",\"lost\":" + std::to_string(event.lost);
    if (event.length) out += ",\"length_s\":" + Seconds(*event.length);
    if (!event.reason.empty()) out += ",\"reason\":" + JsonString(event.reason);
    return out + "}";
}

std::string EventLine(const ProbeEvent& event) {
    std::string out =
        LocalTimeStampMs(event.at) + " " + KindName(event.kind) + " " + ShownText(event.target);
    // A "#n" suffix appears only for repeated texts, so the first line with a given text stays
    // unmarked.
    if (event.occurrence > 1) out += " #" + std::to_string(event.occurrence);
    switch (event.kind) {
        case ProbeEvent::Kind::Moved:
            // An unknown address prints as "?".
            out += ": " + (event.from ? event.from->to_string() : std::string("?")) + " -> " +
                   (event.address ? event.address->to_string() : std::string("?"));
            break;
        case ProbeEvent::Kind::Down:
            if (event.address) out += " (" + event.address->to_string() + ")";
            out += ": " + std::to_string(event.lost) + " requests lost; " + event.reason;
            break;
        case ProbeEvent::Kind::Up:
            if (event.address) out += " (" + event.address->to_string() + ")";
            out += ": back after " + std::to_string(event.lost) + " requests lost";
            if (event.length) out += " in " + Seconds(*event.length) + " s";
            break;
    }
    return out;
}

}  // namespace quorvex
