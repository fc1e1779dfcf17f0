// What the user reads when a start cannot probe: the cause and the cure, in the installed
// language. The window shows it in a message box, the terminal view prints it.
#pragma once

#include <QString>
#include <exception>

namespace quorvex {

// The text for a start that failed with `error`: no ICMP socket of either kind, too many
// targets for the open-file limit, no I/O service, no signal pipe, no worker thread, or anything
// else.
QString StartupErrorText(const std::exception& error);

}  // namespace quorvex
