#include "ui/DefaultDesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace quorvex {

bool DefaultDesktopServices::OpenFile(const QString& path) {
    return OpenUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DefaultDesktopServices::OpenUrl(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    // The program started inherits nothing of Quorvex's but the standard streams: every socket
    // is opened close-on-exec.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace quorvex
