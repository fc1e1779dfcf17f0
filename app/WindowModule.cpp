// The window module's one entry point: a QApplication and the window over the run the program
// prepared (it has read the target list and opened the sockets already).
#include <QApplication>

#include "app/WindowLoader.h"
#include "ui/CQuorvexApp.h"

extern "C" __attribute__((visibility("default"))) int QuorvexRunWindow(int argc, char** argv,
                                                                       quorvex::RunStart& run) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("test.quorvex.Quorvex"));
    return quorvex::CQuorvexApp(run).InitInstance();
}

static_assert(std::is_same_v<decltype(&QuorvexRunWindow), quorvex::RunWindowFunction>);
