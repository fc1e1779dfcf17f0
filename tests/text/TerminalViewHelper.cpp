// A terminal view over a target list as a process of its own, for the tests that give it a
// pseudo-terminal as its controlling terminal: Ctrl+Z and Ctrl+C typed there, a resize the kernel
// signals. Usage: text_view_helper CONFIG [DURATION_MS]; the exit status is the view's.
#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "manager/DelayTimeMgr.h"
#include "text/TerminalView.h"

int main(int argc, char** argv) {
    // i18n's start-up function installs the translation for the environment's locale.
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    quorvex::DelayTimeMgr manager{std::filesystem::path(argv[1])};
    manager.Start();
    quorvex::TerminalViewOptions options;
    if (argc > 2) options.duration = std::chrono::milliseconds(std::atoi(argv[2]));
    const int status = quorvex::RunTerminalView(manager, options);
    manager.Stop();
    return status;
}
