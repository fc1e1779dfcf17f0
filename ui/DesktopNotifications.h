// Desktop notifications over the session bus (org.freedesktop.Notifications), sent from a thread
// of their own, so the window never waits for the bus or its notification service.
//
//   Show (any thread) -> queue -> the sender's thread: first SessionBusProblem, a QtDBus
//   connection and GetCapabilities; then one Notify call per notice, each replacing the one
//   before on screen (replaces_id), every call with a deadline
//
// What keeps notifications from showing is said once through the report function: no bus, a bus
// that does not answer (then nothing is sent for the rest of the run), no notification service
// or a failing one (said again only after a notification went through in between).
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/OutageNotice.h"
#include "ui/SessionBus.h"

class QDBusMessage;

namespace quorvex {

class DesktopNotifications {
public:
    // A line for the user (stderr by default); called on the sender's thread.
    using Report = std::function<void(const QString& line)>;

    static constexpr auto kBusAnswerTimeout = std::chrono::seconds(2);
    static constexpr auto kCallTimeout = std::chrono::seconds(3);
    // Notices queued beyond this while the service is slow: the oldest go.
    static constexpr std::size_t kQueueLimit = 16;

    // Sends over `bus`; with no address there, reports its reason once and sends nothing.
    explicit DesktopNotifications(NotificationBus bus, Report report = ReportOnStderr);
    // Drops what is still queued, waits for a call under way (at most kCallTimeout), disconnects.
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void Show(const OutageNotice& notice);

    static void ReportOnStderr(const QString& line);

private:
    void Run();
    bool Connect();
    void Notify(const OutageNotice& notice);
    void TurnOff(const QString& why);
    // Says why a call failed, unless the call before failed too.
    void CallFailed(const QDBusMessage& reply);

    const NotificationBus bus_;
    const Report report_;
    const QString connectionName_;  // this sender's own QtDBus connection
    const QString desktopEntry_;    // the application's desktop file name, for the server
    // The sender's thread alone:
    unsigned shownId_ = 0;  // the server's id of the notification on screen, 0 before the first
    bool failing_ = false;  // the last call failed, and that was said

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<OutageNotice> queue_;
    bool off_ = false;  // nothing is sent for the rest of the run
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace quorvex
