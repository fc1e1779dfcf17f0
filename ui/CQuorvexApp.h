// Start-up and shutdown of the window, between the program's main() and the main window:
//
//   single-instance guard -> (taken elsewhere: ask that window to the front, end with 0)
//   -> the run started (RunStart: probe manager, metrics endpoint) -> main window, modal, and
//   with --notify the desktop notifications beside it -> DelayTimeMgr::Stop (worker joined)
//   -> guard released
//
// A run that cannot probe (no ICMP socket, no I/O service, no worker thread, too many targets for
// the open-file limit, a metrics port taken) ends with one message, on screen and on stderr, and
// status 1; no window is left behind and the guard is released.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "manager/RunStart.h"
#include "ui/SessionBus.h"
#include "ui/SingleInstanceGuard.h"

namespace quorvex {

class CQuorvexApp {
public:
    // Shows a fatal start-up message; the default is a message box titled "Quorvex".
    using FatalMessage = std::function<void(const QString& text)>;

    // Starts `run` once it holds the single-instance guard, which lies in `guardDirectory`. With
    // `notifications`, targets going down and coming back are shown as desktop notifications
    // over that bus while the window is open (or why not is said on stderr).
    explicit CQuorvexApp(RunStart& run, FatalMessage showFatal = ShowMessageBox,
                         QString guardDirectory = SingleInstanceGuard::DefaultDirectory(),
                         std::optional<NotificationBus> notifications = std::nullopt);

    // Runs the program on the QApplication's thread; returns the process's exit status.
    int InitInstance();

    static void ShowMessageBox(const QString& text);

private:
    RunStart& run_;
    FatalMessage showFatal_;
    QString guardDirectory_;
    std::optional<NotificationBus> notifications_;
};

}  // namespace quorvex
