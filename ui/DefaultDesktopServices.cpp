#include "ui/DefaultDesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace quorvex {

DefaultDesktopServices::DefaultDesktopServices(QProcessEnvironment environment)
    : environment_(std::move(environment)) {}

bool DefaultDesktopServices::OpenFile(const QString& path) {
    return OpenUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DefaultDesktopServices::OpenUrl(const QUrl& url) {
    // QDesktopServices starts its programs with this process's environment.
    if (!environment_ && QDesktopServices::openUrl(url)) return true;
    // The program started inherits nothing of Quorvex's but the standard streams: every socket
    // is opened close-on-exec.
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({url.toString(QUrl::FullyEncoded)});
    if (environment_) opener.setProcessEnvironment(*environment_);
    return opener.startDetached();
}

}  // namespace quorvex
