// The program's command line, read before Qt starts, so that --help and --version work without
// a display. Qt's own options (-platform, -display, -style, ...) pass through to Qt.
#pragma once

#include <string>

namespace quorvex {

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };
    Action action = Action::Run;
    std::string error;           // UsageError: what was wrong
    bool platformGiven = false;  // -platform on the command line
};

// `secureMode`: the program runs in secure-execution mode (see manager/Privileges.h); the Qt
// options that load plugins (-platformpluginpath, -plugin, -platformtheme, -style) are then
// usage errors, since a plugin would run inside a process that holds open ICMP sockets.
CommandLine ParseCommandLine(int argc, const char* const* argv, bool secureMode = false);

// The texts of --help and --version.
std::string HelpText();
std::string VersionText();

}  // namespace quorvex
