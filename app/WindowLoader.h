// Finding and loading the window module (quorvex-gui.so) beside the program.
#pragma once

#include <filesystem>
#include <string>

#include "manager/RunStart.h"
#include "ui/WindowOptions.h"

namespace quorvex {

// The module's entry point: runs the window over argv's Qt options with `options`, starting the
// run through `run` once the window may show; returns the exit status.
using RunWindowFunction = int (*)(int argc, char** argv, RunStart& run,
                                  const WindowOptions& options);

// Where the module of the program at `program` is: the same path relative to the program in the
// build tree and after an install to any prefix.
std::filesystem::path WindowModuleFor(const std::filesystem::path& program);

// Loads the module and returns its entry point, or nullptr with *error set. With `trusted` (the
// program runs with raised privileges) the code it holds would run beside the program's open
// ICMP sockets, so the module must be a regular file that only root can change, in directories
// only root can change up to / (manager/PathTrust.h). The build tree's own module, of a program
// run where it was built (scripts/run.sh grants that one the capability), may belong to this
// user too, as may the directories above it: the user's own libraries there ran with the
// capability already.
RunWindowFunction LoadWindowModule(const std::filesystem::path& module, bool trusted,
                                   std::string* error);

}  // namespace quorvex
