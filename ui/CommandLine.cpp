/*
 * Reads the program's arguments before Qt starts and builds the texts of --help and --version.
 * ParseCommandLine walks argv from the first argument on: --help or --version returns at once with
 * that action, an option found in kQtOptions is stepped over together with its value, and anything
 * else returns a usage error that names it. A walk that ends cleanly leaves the action at Run.
 * HelpText asks ChooseIcmpSocketKind each time it is built, so it tells which socket kind this
 * system would give.
 */
#include "ui/CommandLine.h"

#include <cstring>
#include <string_view>

#include "probe/IcmpSocket.h"
#include "ui/Version.h"

namespace quorvex {

namespace {

// Options QGuiApplication and QApplication take themselves; each may also be written with "--".
struct QtOption {
    // Matched exactly, without its leading dashes.
    const char* name;
    // The next argument is this option's value and is skipped unread.
    bool takesValue;
    // Refused in secure mode.
    bool loadsPlugins = false;
};
// Searched in order for an exact name, so a value joined by '=', as in -style=x, matches nothing
// and is an unknown argument.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true, true},
    {"platformtheme", true, true},
    {"plugin", true, true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"style", true, true},
    {"stylesheet", true},
    {"widgetcount", false},
    {"display", true},
    {"geometry", true},
    {"title", true},
    {"name", true},
    {"visual", true},
    {"ncols", true},
    {"cmap", false},
    {"im", true},
    {"inputstyle", true},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

const QtOption* FindQtOption(std::string_view arg) {
    // A lone '-' or an argument without a leading dash is no option; one or two dashes are
    // stripped, so '---style' looks for '-style' and finds nothing.
    if (arg.size() < 2 || arg[0] != '-') return nullptr;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    for (const QtOption& option : kQtOptions)
        if (arg == option.name) return &option;
    return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool secureMode) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The walk stops at the first argument it decides on: 'x --help' is a usage error for 'x',
        // while '--help x' shows the help.
        if (arg == "--help" || arg == "-h") {
            line.action = CommandLine::Action::ShowHelp;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::ShowVersion;
            return line;
        }
        if (const QtOption* option = FindQtOption(arg)) {
            // Checked before the value is taken, so the refusal comes even when the value is
            // missing.
            if (secureMode && option->loadsPlugins) {
                line.action = CommandLine::Action::UsageError;
                line.error = "option '" + std::string(arg) +
                             "' is refused: quorvex runs with raised privileges (a file "
                             "capability), and a plugin would run beside its open ICMP sockets";
                return line;
            }
            if (std::strcmp(option->name, "platform") == 0) line.platformGiven = true;
            // ++i consumes the value, whatever it is: with 'prog -platform xcb', i goes from 1 to
            // 2 and the loop ends at 3; with '-platform' last, i reaches argc and the value is
            // missing. '-style --help' takes '--help' as the style.
            if (option->takesValue && ++i >= argc) {
                line.action = CommandLine::Action::UsageError;
                line.error = "option '" + std::string(arg) + "' needs a value";
                return line;
            }
            continue;
        }
        line.action = CommandLine::Action::UsageError;
        line.error = "unknown argument '" + std::string(arg) + "'";
        return line;
    }
    return line;
}

std::string VersionText() { return std::string("Quorvex ") + kVersion + "\n"; }

// Only NoIcmpSocket becomes the 'neither' text; any other exception from ChooseIcmpSocketKind
// passes on to HelpText's caller.
static std::string SocketKindText() {
    try {
        return ChooseIcmpSocketKind() == IcmpSocketKind::Datagram
                   ? "datagram sockets (no capability needed)"
                   : "raw sockets (this program may open them)";
    } catch (const NoIcmpSocket&) {
        return "neither: allow unprivileged ICMP or grant the capability";
    }
}

std::string HelpText() {
    return "Usage: quorvex [--help] [--version] [Qt options such as -platform NAME]\n"
           "\n"
           "Quorvex watches the round-trip delay and the packet loss to a list of hosts. For\n"
           "every host it keeps one ICMP Echo Request in flight (5 s reply timeout, 500 ms pause\n"
           "after each reply) and shows, once a second, the average, current, largest and\n"
           "smallest delay in milliseconds and the loss rate.\n"
           "\n"
           "The hosts are read from config.ini in the working directory, once, at start:\n"
           "one IPv4 address or host name per line; a line starting with # is a comment; empty\n"
           "lines are ignored; lines are taken exactly as written, up to 1023 bytes. When the\n"
           "file does not exist, a default list is written there first.\n"
           "\n"
           "Quorvex sends over unprivileged ICMP datagram sockets where the system allows them\n"
           "(sysctl net.ipv4.ping_group_range: open to all users by default on Fedora, Ubuntu,\n"
           "Arch and Debian 13), else over raw ICMP sockets, which need the CAP_NET_RAW\n"
           "capability: run Quorvex as root, or grant it once with\n"
           "    sudo setcap cap_net_raw=ep \"$(command -v quorvex)\"\n"
           "Debian 12 keeps unprivileged ICMP closed; to open it for every group for good:\n"
           "    echo 'net.ipv4.ping_group_range = 0 2147483647' | sudo tee " +
           std::string(kPingGroupRangeDropIn) +
           "\n"
           "    sudo sysctl --system\n"
           "Here, for you, Quorvex would use: " +
           SocketKindText() +
           "\n"
           "\n"
           "Only one Quorvex runs per user; starting it again brings its window to the front.\n"
           "\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n";
}

}  // namespace quorvex
