// The window's desktop notifications (--notify): what the probes' histories tell of targets going
// down and coming back, gathered for a second and shown as one notice.
//
//   every probe's history -> ProbeEventFollower, polled on the window's thread once per interval
//   -> the last change of each target in the interval -> NoticeFor -> the notice's sink
//   (DesktopNotifications::Show, which never waits for the bus)
//
// Many targets changing at once make one notice, and the notices keep count of every target
// still down, so the one on screen, which each new one replaces, always names them.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>

#include "manager/DelayTimeMgr.h"
#include "manager/ProbeEvents.h"
#include "ui/OutageNotice.h"

namespace quorvex {

class OutageNotifier : public QObject {
    Q_OBJECT

public:
    using Sink = std::function<void(const OutageNotice& notice)>;

    static constexpr auto kGatherInterval = std::chrono::seconds(1);

    // Follows `manager`'s probes from now on; `manager` outlives the notifier. Polls every
    // `interval` on the calling thread's event loop.
    OutageNotifier(const DelayTimeMgr& manager, Sink sink,
                   std::chrono::milliseconds interval = kGatherInterval);

    // Hands the changes since the last poll to the sink as one notice, when there are any.
    void Poll();

private:
    ProbeEventFollower follower_;
    Sink sink_;
    std::map<std::size_t, QString> down_;  // the targets down now, by row, with their names
    QTimer timer_;
};

}  // namespace quorvex
