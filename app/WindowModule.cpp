// The window module's one entry point: a QApplication and the window over the run the program
// prepared (it has read the target list and opened the sockets already).
//
// In secure-execution mode the raw ICMP sockets stay open for the whole run, so no file of the
// user's may reach the libraries under Qt that parse files: before Qt starts, they are given a
// home and XDG directories that do not exist (fontconfig's configuration, fonts and caches, Qt's
// logging rules and icon themes, Xlib's resource files, cursor themes). What still needs the
// user's own directories gets them: the single-instance lock's directory is found first, the
// display's credential stays where it was, and the programs Help and the About box's link start
// get the user's environment. docs/RELIABILITY.md lists every reader and how it is closed.
// Nor does the window take messages from the user's session bus then: --notify says why it
// shows no notifications instead (ui/SessionBus.h).
#include <QApplication>
#include <QProcessEnvironment>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/WindowLoader.h"
#include "manager/Privileges.h"
#include "ui/CQuorvexApp.h"
#include "ui/DefaultDesktopServices.h"
#include "ui/SessionBus.h"
#include "ui/SingleInstanceGuard.h"

extern "C" __attribute__((visibility("default"))) int QuorvexRunWindow(
    int argc, char** argv, quorvex::RunStart& run, const quorvex::WindowOptions& options) {
    // Its fallback lies in ~/.cache.
    const QString guardDirectory = quorvex::SingleInstanceGuard::DefaultDirectory();
    // The bus is chosen from the user's own environment; in secure-execution mode there is none.
    std::optional<quorvex::NotificationBus> bus;
    if (options.notify)
        bus = quorvex::ChooseNotificationBus(QProcessEnvironment::systemEnvironment(),
                                             quorvex::InSecureExecutionMode());
    std::optional<quorvex::DefaultDesktopServices> services;
    if (quorvex::InSecureExecutionMode()) {
        services.emplace(QProcessEnvironment::systemEnvironment());
        quorvex::HideTheUsersDirectories();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("test.quorvex.Quorvex"));
    if (services) quorvex::DesktopServices::SetCurrent(&*services);
    const int status =
        quorvex::CQuorvexApp(run, quorvex::CQuorvexApp::ShowMessageBox, guardDirectory, bus)
            .InitInstance();
    quorvex::DesktopServices::SetCurrent(nullptr);
    return status;
}

static_assert(std::is_same_v<decltype(&QuorvexRunWindow), quorvex::RunWindowFunction>);
