#include "tests/ui/RecordingNotificationService.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <atomic>

namespace quorvex::test {

namespace {

std::atomic<unsigned> serviceCount{0};

}  // namespace

// The interface's methods as the Desktop Notifications Specification names them.
class NotificationServiceObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServiceObject(RecordingNotificationService& service) : service_(service) {}

public slots:
    QStringList GetCapabilities() {
        service_.CountCall();
        return {QStringLiteral("body"), QStringLiteral("body-markup")};
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        return service_.Record(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, 0});
    }

private:
    RecordingNotificationService& service_;
};

RecordingNotificationService::RecordingNotificationService(const QString& address)
    : connectionName_(QStringLiteral("test-notification-service-%1").arg(++serviceCount)) {
    thread_.start();
    object_ = new NotificationServiceObject(*this);
    object_->moveToThread(&thread_);
    QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName_);
    if (!connection.isConnected())
        error_ = QStringLiteral("cannot connect: ") + connection.lastError().message();
    else if (!connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), object_,
                                        QDBusConnection::ExportAllSlots))
        error_ = QStringLiteral("cannot register the object");
    else if (!connection.registerService(QStringLiteral("org.freedesktop.Notifications")))
        error_ = QStringLiteral("cannot own the name: ") + connection.lastError().message();
}

RecordingNotificationService::~RecordingNotificationService() {
    QDBusConnection::disconnectFromBus(connectionName_);
    thread_.quit();
    thread_.wait();
    delete object_;
}

std::vector<RecordingNotificationService::Notification>
RecordingNotificationService::Notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::size_t RecordingNotificationService::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

unsigned RecordingNotificationService::Record(Notification notification) {
    std::lock_guard lock(mutex_);
    ++calls_;
    // A notification that replaces one keeps its id, as servers do.
    notification.id = notification.replacesId != 0 ? notification.replacesId : ++lastId_;
    notifications_.push_back(std::move(notification));
    return notifications_.back().id;
}

void RecordingNotificationService::CountCall() {
    std::lock_guard lock(mutex_);
    ++calls_;
}

}  // namespace quorvex::test

#include "RecordingNotificationService.moc"
