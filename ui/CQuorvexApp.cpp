#include "ui/CQuorvexApp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <system_error>

#include "i18n/StartupError.h"
#include "manager/DelayTimeMgr.h"
#include "probe/IcmpSocket.h"
#include "ui/CQuorvexDlg.h"
#include "ui/SingleInstanceGuard.h"

namespace quorvex {

namespace {

// SIGTERM, SIGINT and SIGHUP close the window, so the normal shutdown runs: worker joined,
// guard released. The handler only writes a byte to a socket the event loop watches.
class TerminationSignals {
public:
    explicit TerminationSignals(CQuorvexDlg& window) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        writeFd_ = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this, &window] {
            char byte;
            [[maybe_unused]] auto n = ::read(fds_[0], &byte, 1);
            window.reject();
        });
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(writeFd_, &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~TerminationSignals() {
        if (!notifier_) return;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
        notifier_.reset();
        writeFd_ = -1;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static inline volatile std::sig_atomic_t writeFd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(kSignals)]{};
};

}  // namespace

CQuorvexApp::CQuorvexApp(FatalMessage showFatal, QString guardDirectory)
    : showFatal_(std::move(showFatal)), guardDirectory_(std::move(guardDirectory)) {}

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

    CQuorvexDlg window;
    QObject::connect(&guard, &SingleInstanceGuard::RaiseRequested, &window, [&window] {
        window.raise();
        window.activateWindow();
    });
    TerminationSignals closeOnSignal(window);
    int status = 0;
    try {
        window.DoModal();
        DelayTimeMgr::GetInstance().Stop();
    } catch (const std::exception& error) {
        // Building the manager failed (no instance exists) or starting its worker did (the
        // instance exists and only needs its I/O service stopped). The window never showed.
        if (dynamic_cast<const std::system_error*>(&error) &&
            !dynamic_cast<const boost::system::system_error*>(&error))
            DelayTimeMgr::GetInstance().Stop();
        const QString text = StartupErrorText(error);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        showFatal_(text);
        status = 1;
    }
    guard.Release();
    return status;
}

}  // namespace quorvex
