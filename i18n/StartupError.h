// What the user reads when a start cannot probe: the cause and the cure, in the installed
// language. The window shows it in a message box, the terminal view prints it.
#pragma once

#include <QString>

#include "manager/StartupError.h"

namespace quorvex {

QString StartupErrorText(const StartupError& error);

}  // namespace quorvex
