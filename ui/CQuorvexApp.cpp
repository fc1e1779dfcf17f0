#include "ui/CQuorvexApp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>

#include "i18n/StartupError.h"
#include "manager/DelayTimeMgr.h"
#include "manager/SignalPipe.h"
#include "ui/CQuorvexDlg.h"
#include "ui/DesktopNotifications.h"
#include "ui/OutageNotifier.h"
#include "ui/SingleInstanceGuard.h"

namespace quorvex {

namespace {

// SIGTERM, SIGINT and SIGHUP close the window, so the normal shutdown runs: worker joined,
// guard released. The handlers only write into a pipe the event loop watches.
class TerminationSignals {
public:
    explicit TerminationSignals(CQuorvexDlg& window)
        : pipe_({SIGTERM, SIGINT, SIGHUP}, SignalPipe::Calls::Restarted),
          notifier_(pipe_.Fd(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &window, [this, &window] {
            pipe_.Drain();
            window.reject();
        });
    }

private:
    SignalPipe pipe_;
    QSocketNotifier notifier_;
};

}  // namespace

CQuorvexApp::CQuorvexApp(RunStart& run, FatalMessage showFatal, QString guardDirectory,
                         std::optional<NotificationBus> notifications)
    : run_(run),
      showFatal_(std::move(showFatal)),
      guardDirectory_(std::move(guardDirectory)),
      notifications_(std::move(notifications)) {}

void CQuorvexApp::ShowMessageBox(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Quorvex"), text);
}

int CQuorvexApp::InitInstance() {
    SingleInstanceGuard guard(SingleInstanceGuard::kName, guardDirectory_);
    const SingleInstanceGuard::Result taken = guard.TryAcquire();
    if (taken.outcome == SingleInstanceGuard::Outcome::HeldByOther) {
        if (taken.holderAnswered) return 0;  // its window came to the front
        // Someone holds the lock but does not answer: a Quorvex that hangs, or is stopped.
        // Saying nothing would look like a start that failed for no reason.
        const QString text = QCoreApplication::translate(
                                 "quorvex::CQuorvexApp",
                                 "Another Quorvex holds %1 but does not answer, so it cannot be "
                                 "brought to the front. If no Quorvex of yours runs, end the "
                                 "process that holds the lock, then start Quorvex again.")
                                 .arg(guard.LockPath());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        showFatal_(text);
        return 1;
    }
    if (taken.outcome == SingleInstanceGuard::Outcome::Unguarded)
        std::fprintf(stderr, "%s\n",
                     QCoreApplication::translate(
                         "quorvex::CQuorvexApp",
                         "Quorvex finds no private directory for its single-instance lock "
                         "(XDG_RUNTIME_DIR, ~/.cache/quorvex): it runs, but a second start will "
                         "not find it.")
                         .toLocal8Bit()
                         .constData());

    const RunStart::Outcome started = run_.Start();
    if (started.failure) {
        // The window never shows.
        const QString text = StartupErrorText(*started.failure);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        showFatal_(text);
        guard.Release();
        return 1;
    }
    DelayTimeMgr& manager = *started.manager;
    {
        // The notifier goes first: it hands its notices to the sender.
        std::optional<DesktopNotifications> notifications;
        std::optional<OutageNotifier> notifier;
        if (notifications_) {
            notifications.emplace(*notifications_);
            notifier.emplace(manager, [&notifications](const OutageNotice& notice) {
                notifications->Show(notice);
            });
        }
        CQuorvexDlg window(manager);
        QObject::connect(&guard, &SingleInstanceGuard::RaiseRequested, &window, [&window] {
            window.raise();
            window.activateWindow();
        });
        // Without its signal pipe (no descriptor left) the window still runs; a signal then ends
        // the process the default way.
        std::optional<TerminationSignals> closeOnSignal;
        try {
            closeOnSignal.emplace(window);
        } catch (const SignalPipeError& error) {
            std::fprintf(stderr, "%s\n", StartupErrorText(error).toLocal8Bit().constData());
        }
        window.DoModal();
    }
    manager.Stop();
    guard.Release();
    return 0;
}

}  // namespace quorvex
