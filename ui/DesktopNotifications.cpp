/*
 * Implements the notification sender: the constructor either turns it off at once (no bus address,
 * or no thread could be started) or starts Run on a thread of its own. Show appends to queue_
 * under mutex_ and wakes that thread; Run connects once, then takes one notice at a time and calls
 * Notify with the lock released. queue_, off_ and stop_ are shared under mutex_, while shownId_
 * and failing_ belong to the sender's thread. The destructor sets stop_ and joins, so the thread
 * never outlives the object.
 */
#include "ui/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "manager/TargetText.h"

namespace quorvex {

namespace {

// Text from the bus address or a bus error goes through ShownText before it is put in a report
// line.
QString Shown(const QString& text) { return QString::fromStdString(ShownText(text.toStdString())); }

// The names of the org.freedesktop.Notifications interface.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The icon the desktop entry names, from the icon theme.
const QString kIconName = QStringLiteral("quorvex");
// kCallTimeout (3 s) as the 3000 ms that QtDBus calls take.
constexpr int kCallTimeoutMs =
    std::chrono::milliseconds(DesktopNotifications::kCallTimeout).count();

// Each object gets its own connection name, such as quorvex-notifications-1 for the first, so
// disconnecting one object's connection leaves another's open.
std::atomic<unsigned> connectionCount{0};

}  // namespace

DesktopNotifications::DesktopNotifications(NotificationBus bus, Report report)
    : bus_(std::move(bus)),
      report_(std::move(report)),
      connectionName_(QStringLiteral("quorvex-notifications-%1").arg(++connectionCount)),
      desktopEntry_(QGuiApplication::desktopFileName()) {
    // Here TurnOff and its report run on the constructing thread, since no sender thread exists
    // yet.
    if (bus_.address.isEmpty()) {
        TurnOff(bus_.whyNone);
        return;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        TurnOff(QString::fromLocal8Bit(error.what()));
    }
}

DesktopNotifications::~DesktopNotifications() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Notices not yet taken are dropped; a Notify already running finishes first, within its
        // call deadline, before join returns.
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void DesktopNotifications::ReportOnStderr(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

void DesktopNotifications::Show(const OutageNotice& notice) {
    {
        std::lock_guard lock(mutex_);
        if (off_) return;
        queue_.push_back(notice);
        // Past kQueueLimit the oldest notice goes: the seventeenth push drops the first, so a slow
        // service has at most 16 waiting.
        if (queue_.size() > kQueueLimit) queue_.pop_front();
    }
    wake_.notify_all();
}

void DesktopNotifications::TurnOff(const QString& why) {
    {
        std::lock_guard lock(mutex_);
        off_ = true;
        queue_.clear();
    }
    // report_ runs after the lock is released, so a slow report does not hold up Show.
    report_(QStringLiteral("quorvex: ") +
            QCoreApplication::translate("quorvex::DesktopNotifications",
                                        "desktop notifications are off: %1")
                .arg(why));
}

void DesktopNotifications::Run() {
    // When Connect fails, off_ is already set and the thread ends; the destructor still joins it.
    if (!Connect()) return;
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        const OutageNotice notice = std::move(queue_.front());
        queue_.pop_front();
        // Released before Notify, which can block up to kCallTimeout, so Show meanwhile waits only
        // for the brief queue operations.
        lock.unlock();
        Notify(notice);
    }
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool DesktopNotifications::Connect() {
    if (const QString problem = SessionBusProblem(bus_.address, kBusAnswerTimeout);
        !problem.isEmpty()) {
        TurnOff(problem);
        return false;
    }
    const QDBusConnection connection = QDBusConnection::connectToBus(bus_.address, connectionName_);
    if (!connection.isConnected()) {
        // The error is read before disconnectFromBus, which drops the named connection.
        const QString why = connection.lastError().message();
        QDBusConnection::disconnectFromBus(connectionName_);
        TurnOff(QCoreApplication::translate("quorvex::DesktopNotifications",
                                            "cannot connect to the session bus at %1: %2")
                    .arg(Shown(bus_.address), Shown(why)));
        return false;
    }
    // Asked only so that a missing service is said at start, not at the first outage.
    const QDBusMessage reply =
        connection.call(QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("GetCapabilities")),
                        QDBus::Block, kCallTimeoutMs);
    // A failed GetCapabilities is only reported; the sender stays on, and failing_ keeps the first
    // outage's failure from being reported a second time.
    if (reply.type() == QDBusMessage::ErrorMessage) CallFailed(reply);
    return true;
}

void DesktopNotifications::Notify(const OutageNotice& notice) {
    QVariantMap hints;
    // Critical while a target is down: such a notification stays until dismissed, and the next
    // one replaces it; normal once every target is back.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.anyDown ? 2 : 1));
    hints.insert(QStringLiteral("category"), notice.anyDown ? QStringLiteral("network.disconnected")
                                                            : QStringLiteral("network.connected"));
    if (!desktopEntry_.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    // The Notify arguments in the specification's order: application name, id to replace (0 asks
    // for a new one), icon, summary, body, no actions, hints, and -1 for the server's own expiry.
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The summary is plain text to every server; the body is markup to those that say so, and
    // escaped it reads the same to the others but for the rare &, < or > in a target.
    call << QStringLiteral("Quorvex") << shownId_ << kIconName << notice.summary
         << EscapeMarkup(notice.body) << QStringList() << hints << -1;
    const QDBusMessage reply =
        QDBusConnection(connectionName_).call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        CallFailed(reply);
        return;
    }
    // A success clears failing_, so the next failure is reported again.
    failing_ = false;
    // The returned id is what the next Notify replaces; a reply without arguments keeps the old
    // one.
    if (!reply.arguments().isEmpty()) shownId_ = reply.arguments().front().toUInt();
}

void DesktopNotifications::CallFailed(const QDBusMessage& reply) {
    if (failing_) return;
    failing_ = true;
    const QDBusError error(reply);
    QString why;
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
            why = QCoreApplication::translate("quorvex::DesktopNotifications",
                                              "no notification service runs on the session bus");
            break;
        case QDBusError::NoReply:
        case QDBusError::Timeout:
            why =
                QCoreApplication::translate("quorvex::DesktopNotifications",
                                            "the notification service does not answer within %1 s")
                    .arg(std::chrono::seconds(kCallTimeout).count());
            break;
        default:
            why = QCoreApplication::translate("quorvex::DesktopNotifications",
                                              "the notification service answers %1: %2")
                      .arg(Shown(error.name()), Shown(error.message()));
    }
    report_(QStringLiteral("quorvex: ") +
            QCoreApplication::translate(
                "quorvex::DesktopNotifications",
                "desktop notifications cannot be shown: %1; each change tries again")
                .arg(why));
}

}  // namespace quorvex
