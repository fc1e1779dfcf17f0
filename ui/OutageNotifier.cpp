/*
 * Polls the probes' event follower on a timer and keeps only the last change of each target in
 * that poll. It passes the result to the sink as one notice. down_ carries the targets that are
 * down from one poll to the next, so each notice can list those still down that did not change.
 */
#include "ui/OutageNotifier.h"

#include "ui/HistoryFormat.h"

namespace quorvex {

OutageNotifier::OutageNotifier(const DelayTimeMgr& manager, Sink sink,
                               std::chrono::milliseconds interval)
    : follower_(manager), sink_(std::move(sink)) {
    connect(&timer_, &QTimer::timeout, this, &OutageNotifier::Poll);
    timer_.start(interval);
}

void OutageNotifier::Poll() {
    // The last change of each target: one that went down and came back within the interval is
    // back, with the length of that outage.
    std::map<std::size_t, TargetChange> last;
    for (const ProbeEvent& event : follower_.Poll()) {
        // Moved events are neither down nor up changes, so they never reach a notice.
        if (event.kind == ProbeEvent::Kind::Moved) continue;
        QString name = TitleText(event.target);
        // A target listed more than once gets " #2", " #3" and so on, telling its rows apart.
        if (event.occurrence > 1) name += QStringLiteral(" #%1").arg(event.occurrence);
        TargetChange change{std::move(name), event.kind == ProbeEvent::Kind::Down, event.at,
                            std::nullopt};
        if (event.length)
            change.length = std::chrono::duration_cast<std::chrono::microseconds>(*event.length);
        // A later event for the same row overwrites an earlier one, and the map keyed by row puts
        // the notice's changes in row order.
        last[event.row] = std::move(change);
    }
    if (last.empty()) return;

    QStringList stillDown;
    // This is computed before down_ is updated, so it only holds rows with no change in this poll.
    for (const auto& [row, name] : down_)
        if (!last.contains(row)) stillDown.append(name);
    std::vector<TargetChange> changes;
    for (auto& [row, change] : last) {
        if (change.down)
            down_[row] = change.name;
        else
            down_.erase(row);
        changes.push_back(std::move(change));
    }
    sink_(NoticeFor(changes, stillDown));
}

}  // namespace quorvex
