// A desktop notification service of a test's own: a helper process that owns
// org.freedesktop.Notifications on a bus and records every call, so a caller that blocks the
// test's thread is answered all the same, and no object of the test is reached from QtDBus's
// threads. (A Child, not a QProcess: see PrivateSessionBus.h.)
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace quorvex::test {

class RecordingNotificationService {
public:
    struct Notification {
        QString appName;
        unsigned replacesId = 0;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;      // urgency as a number, the others as strings
        QVariantMap hintTypes;  // the type each hint came as: "uchar", "QString", ...
        int expireTimeout = 0;
        unsigned id = 0;  // what the service answered
    };

    // Starts serving on the bus at `address`; Error() is empty once it does.
    explicit RecordingNotificationService(const QString& address);
    ~RecordingNotificationService();
    RecordingNotificationService(const RecordingNotificationService&) = delete;
    RecordingNotificationService& operator=(const RecordingNotificationService&) = delete;

    const QString& Error() const { return error_; }
    // Every Notify call so far, oldest first.
    std::vector<Notification> Notifications() const;
    // How many calls of any method it answered.
    std::size_t Calls() const;

private:
    // The recorded calls, each whole line one.
    std::vector<QVariantMap> Recorded() const;

    TempDir dir_;
    std::unique_ptr<Child> helper_;
    QString error_;
};

}  // namespace quorvex::test
