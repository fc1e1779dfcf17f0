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
#include <QApplication>
#include <QProcessEnvironment>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/WindowLoader.h"
#include "manager/Privileges.h"
#include "ui/CQuorvexApp.h"
#include "ui/DefaultDesktopServices.h"
#include "ui/SingleInstanceGuard.h"

namespace {

// A directory that does not exist and that only root could make: Debian's home of the users
// without one.
constexpr char kNoDirectory[] = "/nonexistent";

// Points every library's idea of the user's home and XDG directories at kNoDirectory.
void HideTheUsersDirectories() {
    // libxcb reads the display's credential from $XAUTHORITY, else from ~/.Xauthority.
    const char* home = std::getenv("HOME");
    const char* credential = std::getenv("XAUTHORITY");
    if ((credential == nullptr || *credential == '\0') && home != nullptr && *home == '/')
        ::setenv("XAUTHORITY", (std::string(home) + "/.Xauthority").c_str(), 1);
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::setenv(name, kNoDirectory, 1);
    // libXcursor joins the theme's name, which the session sets (X resources, XSETTINGS), "../"
    // and all, to each directory of this path: below one that does not exist it finds nothing,
    // and the X server's own cursors show.
    ::setenv("XCURSOR_PATH", kNoDirectory, 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QuorvexRunWindow(int argc, char** argv,
                                                                       quorvex::RunStart& run) {
    // Its fallback lies in ~/.cache.
    const QString guardDirectory = quorvex::SingleInstanceGuard::DefaultDirectory();
    std::optional<quorvex::DefaultDesktopServices> services;
    if (quorvex::InSecureExecutionMode()) {
        services.emplace(QProcessEnvironment::systemEnvironment());
        HideTheUsersDirectories();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("test.quorvex.Quorvex"));
    if (services) quorvex::DesktopServices::SetCurrent(&*services);
    const int status =
        quorvex::CQuorvexApp(run, quorvex::CQuorvexApp::ShowMessageBox, guardDirectory)
            .InitInstance();
    quorvex::DesktopServices::SetCurrent(nullptr);
    return status;
}

static_assert(std::is_same_v<decltype(&QuorvexRunWindow), quorvex::RunWindowFunction>);
