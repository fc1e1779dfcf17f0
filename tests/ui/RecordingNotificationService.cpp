/*
 * Starts the notification helper as a Child on the given bus, with its call record in a temporary
 * directory, and waits until it prints "ready". Recorded reads the complete lines of that record
 * as maps, and Notifications and Calls are both built on it, so each call rereads the file. The
 * destructor sends SIGTERM to a helper that is still running and waits up to 5 s.
 */
#include "tests/ui/RecordingNotificationService.h"

#include <unistd.h>
#include <QFile>
#include <QJsonDocument>

#include <csignal>
#include <string_view>

#include "tests/support/Wait.h"

namespace quorvex::test {

RecordingNotificationService::RecordingNotificationService(const QString& address) {
    Child::Options options;
    options.environment.emplace();
    // Copies this process's environment but drops any TSAN_OPTIONS, so the setting added below is
    // the only one the helper sees.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).rfind("TSAN_OPTIONS=", 0) != 0)
            options.environment->emplace_back(*entry);
    // QtDBus hands objects between its threads under locks ThreadSanitizer cannot see; the
    // helper is no code under test.
    options.environment->emplace_back("TSAN_OPTIONS=report_bugs=0");
    helper_ = std::make_unique<Child>(
        std::vector<std::string>{QUORVEX_NOTIFICATION_SERVICE, address.toStdString(),
                                 (dir_ / "calls").string()},
        dir_ / "output", options);
    const bool ready = WaitUntil(
        [&] {
            // The wait also ends when the helper has already exited, so a helper that fails does
            // not hold the test for the full 10 s.
            return helper_->Output().find("ready\n") != std::string::npos ||
                   helper_->WaitFor(std::chrono::milliseconds(0));
        },
        std::chrono::seconds(10));
    // The output is checked again because the wait may have ended on exit; the error then carries
    // the helper's output and the Child's own error.
    if (!ready || helper_->Output().find("ready\n") == std::string::npos)
        error_ = QString::fromStdString(
            "the notification service did not start: " + helper_->Output() + helper_->Error());
}

RecordingNotificationService::~RecordingNotificationService() {
    if (!helper_ || !helper_->Running()) return;
    helper_->Signal(SIGTERM);
    helper_->WaitFor(std::chrono::seconds(5));
}

std::vector<QVariantMap> RecordingNotificationService::Recorded() const {
    QFile file(QString::fromStdString((dir_ / "calls").string()));
    // A missing record, as before the first call, gives no calls.
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<QVariantMap> calls;
    const QByteArray text = file.readAll();
    // A line still being written has no line end yet.
    for (const QByteArray& line : text.left(text.lastIndexOf('\n') + 1).split('\n'))
        if (!line.isEmpty()) calls.push_back(QJsonDocument::fromJson(line).toVariant().toMap());
    return calls;
}

std::vector<RecordingNotificationService::Notification>
RecordingNotificationService::Notifications() const {
    std::vector<Notification> notifications;
    for (const QVariantMap& call : Recorded()) {
        // Calls of other methods, such as GetCapabilities, are passed over here but still counted
        // by Calls.
        if (call.value("method") != "Notify") continue;
        // The values follow the field order of Notification; the ids were recorded as 64-bit
        // numbers and are read back with toUInt.
        notifications.push_back(
            {call.value("app_name").toString(), call.value("replaces_id").toUInt(),
             call.value("app_icon").toString(), call.value("summary").toString(),
             call.value("body").toString(), call.value("actions").toStringList(),
             call.value("hints").toMap(), call.value("hint_types").toMap(),
             call.value("expire_timeout").toInt(), call.value("id").toUInt()});
    }
    return notifications;
}

// Every complete line counts, whatever the method.
std::size_t RecordingNotificationService::Calls() const { return Recorded().size(); }

}  // namespace quorvex::test
