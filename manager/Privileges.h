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

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
// socket the program opens later takes its number (a table written to a closed standard output
// would otherwise go into an ICMP socket).
void FillClosedStandardDescriptors();

// Removes every variable IsKeptInSecureMode() does not keep, and pins Qt's platform theme to its
// built-in one, so that no desktop theme plugin brings in GTK and the modules its settings name.
void ReduceEnvironmentForSecureMode();

// For a process in secure-execution mode that keeps raw sockets open: points the user's home and
// XDG directories (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME) and
// libXcursor's search path at a directory that does not exist and that only root could make, so
// no library that parses files (fontconfig, Qt's logging rules and icon themes, Xlib's resource
// files, cursor themes) reads one the user planted. Keeps the display's credential reachable
// (XAUTHORITY). Whatever needs the user's directories finds them before.
void HideTheUsersDirectories();

// Clears every capability of this process: effective, permitted, inheritable and ambient. Throws
// std::system_error when the kernel refuses or any capability is left.
void DropAllCapabilities();

// Whether this process holds any capability in its effective, permitted or ambient set.
bool HoldsAnyCapability();

}  // namespace quorvex
