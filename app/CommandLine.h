// The program's command line, read before anything else runs: --help, --version and usage
// errors never need a display, and the choices that decide what the privileged start-up step
// does (which list, which view) are known before it. Qt's own options (-platform, -display,
// -style, ...), in the forms Qt documents, pass through to Qt; nothing else reaches Qt.
//
//   argv -> getopt_long_only over one table of Quorvex's options and Qt's -> CommandLine
//        -> RequireConfigFile (the list --config names exists) -> the program
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, UsageError };
    Action action = Action::Run;
    std::string error;                                   // UsageError: what was wrong
    bool platformGiven = false;                          // -platform on the command line
    std::optional<std::filesystem::path> configFile;     // --config FILE
    bool textView = false;                               // --text: the terminal view
    bool service = false;                                // --service: no view at all
    std::optional<std::chrono::milliseconds> duration;   // --duration SECONDS (terminal view)
    std::optional<std::string> metricsAddress;           // --metrics [HOST:]PORT
    std::optional<std::filesystem::path> metricsConfig;  // --metrics-config FILE
    std::optional<std::filesystem::path> eventsFile;     // --events FILE
    bool notify = false;                                 // --notify (the window)
    // What Qt gets as its argv: the program name, then Qt's options with their values as
    // given. A value of Quorvex's own options never reaches Qt, where it could read as an
    // option ("--config -style=x").
    std::vector<std::string> qtArguments;
};

// The longest --duration: about ten years, a span a clock can hold and more than anyone waits.
inline constexpr std::chrono::seconds kMaxDuration{320'000'000};

// `secureMode`: the program runs in secure-execution mode (see manager/Privileges.h); the Qt
// options that load plugins (-platformpluginpath, -plugin, -platformtheme, -style) are then
// usage errors, since a plugin would run inside a process that holds open ICMP sockets.
// Not reentrant: getopt keeps its state in globals.
CommandLine ParseCommandLine(int argc, const char* const* argv, bool secureMode = false);

// Makes a Run whose --config names nothing at all (no such file, or a dangling link) a usage
// error: only the user's default list is ever written, so a mistyped name must not turn into
// a new list of public hosts. A name that exists but cannot be read is left to the reading,
// which says why.
void RequireConfigFile(CommandLine& line);

// The figures --help gives; by default the probe's own.
struct HelpFigures {
    std::chrono::milliseconds replyTimeout;
    std::chrono::milliseconds pauseAfterReply;
    std::chrono::milliseconds lookupRetry;
};

// The texts of --help and --version.
std::string HelpText();
std::string HelpText(const HelpFigures& figures);
std::string VersionText();

}  // namespace quorvex
