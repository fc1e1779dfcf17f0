// What the program gives up before anything but its own start-up code runs.
//
// A program started with the file capability cap_net_raw holds CAP_NET_RAW from its first
// instruction. It needs it only to open raw ICMP sockets; everything after (Qt and whatever Qt
// loads: platform, style and theme plugins, input methods, fonts) runs without any capability.
// The sockets stay open, though, and are worth stealing (a raw socket sniffs and forges ICMP), so
// when the kernel started the program in secure-execution mode, the environment, through which
// Qt and the libraries under it can be told to load code from anywhere, is cut down to a short
// list of variables first.
#pragma once

#include <string_view>

namespace quorvex {

// True when the kernel started this program in secure-execution mode (AT_SECURE): it gained
// privileges at exec, through file capabilities or a set-user-ID or set-group-ID bit.
bool InSecureExecutionMode();

// Whether the environment of a program in secure-execution mode keeps variable `name`: display
// and session, locale, HOME and the user's runtime and config directories; never a plugin path,
// style, theme, input-method, GTK/GIO module or fontconfig variable.
bool IsKeptInSecureMode(std::string_view name);

// Removes every variable IsKeptInSecureMode() does not keep, and pins Qt's platform theme to its
// built-in one, so that no desktop theme plugin brings in GTK and the modules its settings name.
void ReduceEnvironmentForSecureMode();

// Clears every capability of this process: effective, permitted, inheritable and ambient. Throws
// std::system_error when the kernel refuses or any capability is left.
void DropAllCapabilities();

// Whether this process holds any capability in its effective, permitted or ambient set.
bool HoldsAnyCapability();

}  // namespace quorvex
