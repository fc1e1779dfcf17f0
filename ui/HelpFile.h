// Where Help finds the read-me. ReadMe.txt of the working directory comes first; else the copy
// that ships with the program, which sits at one path relative to the program's directory
// (kReadMeFromProgramDir, computed by CMake from the install directories: bin/ to
// share/doc/quorvex/). An install to any prefix keeps that layout, and the build tree holds a
// copy at the same place relative to the built program.
#pragma once

#include <QString>

namespace quorvex {

// ReadMe.txt of `workingDir` when it is a file there, else the shipped copy relative to
// `programDir` (returned whether or not it exists, so opening it names the missing file).
QString HelpFileFor(const QString& workingDir, const QString& programDir);

}  // namespace quorvex
