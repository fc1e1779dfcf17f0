// Shows the About box on the current display, for screenshots (scripts/screenshot-about.sh), in
// the language of the locale (LANG), as the program would. Prints "shown 0x<window id>" once
// the box is on screen; ends when the box is closed.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "i18n/Translation.h"
#include "ui/ApplicationIcon.h"
#include "ui/CAboutDlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The start-up function has done this already; the call also keeps it linked in, as the
    // About box alone does not need the column titles.
    quorvex::InstallTranslation(QLocale());
    QApplication::setWindowIcon(quorvex::ApplicationIcon());
    quorvex::CAboutDlg box;
    QTimer::singleShot(500, &box, [&box] {
        std::printf("shown 0x%llx\n", static_cast<unsigned long long>(box.winId()));
        std::fflush(stdout);
    });
    box.exec();
    return 0;
}
