#include "ui/HelpFile.h"

#include <QDir>
#include <QFileInfo>

namespace quorvex {

namespace {

const char* const kReadMeName = "ReadMe.txt";
// From the program's directory to the directory of the shipped read-me, such as
// "../share/doc/quorvex"; set by ui/CMakeLists.txt.
const char* const kReadMeFromProgramDir = QUORVEX_README_FROM_PROGRAM_DIR;

}  // namespace

QString HelpFileFor(const QString& workingDir, const QString& programDir) {
    const QString local = QDir(workingDir).absoluteFilePath(QLatin1String(kReadMeName));
    if (QFileInfo(local).isFile()) return local;
    const QDir shipped(QDir(programDir).absoluteFilePath(QLatin1String(kReadMeFromProgramDir)));
    return QDir::cleanPath(shipped.absoluteFilePath(QLatin1String(kReadMeName)));
}

}  // namespace quorvex
