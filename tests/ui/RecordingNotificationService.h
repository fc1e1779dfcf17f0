// A desktop notification service of a test's own: it owns org.freedesktop.Notifications on a
// bus, answers on a thread of its own (so a caller that blocks the test's thread is answered
// all the same), and records every call.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <mutex>
#include <vector>

class QObject;

namespace quorvex::test {

class RecordingNotificationService {
public:
    struct Notification {
        QString appName;
        unsigned replacesId = 0;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        unsigned id = 0;  // what the service answered
    };

    // Registers on the bus at `address`; Error() is empty when it did.
    explicit RecordingNotificationService(const QString& address);
    ~RecordingNotificationService();
    RecordingNotificationService(const RecordingNotificationService&) = delete;
    RecordingNotificationService& operator=(const RecordingNotificationService&) = delete;

    const QString& Error() const { return error_; }
    // Every Notify call so far, oldest first.
    std::vector<Notification> Notifications() const;
    // How many calls of any method it answered.
    std::size_t Calls() const;

    // Called on the service's thread.
    unsigned Record(Notification notification);
    void CountCall();

private:
    const QString connectionName_;
    QString error_;
    QThread thread_;
    QObject* object_ = nullptr;  // on thread_
    mutable std::mutex mutex_;
    std::vector<Notification> notifications_;
    std::size_t calls_ = 0;
    unsigned lastId_ = 0;
};

}  // namespace quorvex::test
