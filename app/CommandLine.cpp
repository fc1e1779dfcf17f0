#include "app/CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "app/Version.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

namespace {

// Options QGuiApplication and QApplication take themselves, each also written with "--": the
// value as the next argument, or for the two that Qt also reads so, after "=".
struct QtOption {
    std::string_view name;
    bool takesValue;
    bool valueAfterEquals = false;
    bool loadsPlugins = false;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true, false, true},
    {"platformtheme", true, false, true},
    {"plugin", true, false, true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"reverse", false},
    {"session", true},
    {"style", true, true, true},
    {"stylesheet", true, true},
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

// Quorvex's own options, long form only; a value follows as the next argument or after "=".
enum class Own { Help, Version, Config, Text, Duration, Metrics };
struct OwnOption {
    std::string_view name;
    Own option;
    bool takesValue;
};
constexpr OwnOption kOwnOptions[] = {
    {"--help", Own::Help, false},       {"-h", Own::Help, false},
    {"--version", Own::Version, false}, {"--config", Own::Config, true},
    {"--text", Own::Text, false},       {"--duration", Own::Duration, true},
    {"--metrics", Own::Metrics, true},
};

// What one argument is, with the value it carries after "=", if any.
template <typename Option>
const Option* Match(const Option* begin, const Option* end, std::string_view arg,
                    std::optional<std::string_view>* inlineValue) {
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    for (const Option* o = begin; o != end; ++o) {
        if (o->name != name) continue;
        *inlineValue = equals == std::string_view::npos
                           ? std::nullopt
                           : std::optional<std::string_view>(arg.substr(equals + 1));
        return o;
    }
    return nullptr;
}

const QtOption* FindQtOption(std::string_view arg, std::optional<std::string_view>* inlineValue) {
    if (arg.size() < 2 || arg[0] != '-') return nullptr;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    const QtOption* option = Match(std::begin(kQtOptions), std::end(kQtOptions), arg, inlineValue);
    if (option && *inlineValue && !option->valueAfterEquals) return nullptr;
    return option;
}

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    const std::string digits(text);
    char* end = nullptr;
    const double seconds = std::strtod(digits.c_str(), &end);
    // At most about ten years: a bound a clock can hold, and more than anyone waits.
    if (digits.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 3.2e8)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

CommandLine UsageError(std::string error) {
    CommandLine line;
    line.action = CommandLine::Action::UsageError;
    line.error = std::move(error);
    return line;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool secureMode) {
    CommandLine line;
    bool qtOptionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string_view> inlineValue;
        const auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue) return inlineValue;
            if (i + 1 < argc) return std::string_view(argv[++i]);
            return std::nullopt;
        };

        if (const OwnOption* own =
                Match(std::begin(kOwnOptions), std::end(kOwnOptions), arg, &inlineValue)) {
            if (inlineValue && !own->takesValue)
                return UsageError("option '" + std::string(own->name) + "' takes no value");
            std::optional<std::string_view> given;
            if (own->takesValue && !(given = value()))
                return UsageError("option '" + std::string(arg) + "' needs a value");
            switch (own->option) {
                case Own::Help:
                    line.action = CommandLine::Action::ShowHelp;
                    return line;
                case Own::Version:
                    line.action = CommandLine::Action::ShowVersion;
                    return line;
                case Own::Config:
                    if (given->empty()) return UsageError("option '--config' needs a file name");
                    line.configFile = std::filesystem::path(*given);
                    break;
                case Own::Text:
                    line.textView = true;
                    break;
                case Own::Duration:
                    line.duration = ParseSeconds(*given);
                    if (!line.duration)
                        return UsageError(
                            "option '--duration' needs a number of seconds above "
                            "0, not '" +
                            std::string(*given) + "'");
                    break;
                case Own::Metrics:
                    line.metricsAddress = std::string(*given);
                    break;
            }
            continue;
        }

        if (const QtOption* option = FindQtOption(arg, &inlineValue)) {
            if (secureMode && option->loadsPlugins)
                return UsageError("option '" + std::string(arg) +
                                  "' is refused: quorvex runs with raised privileges (a file "
                                  "capability), and a plugin would run beside its open ICMP "
                                  "sockets");
            if (option->name == "platform") line.platformGiven = true;
            if (option->takesValue && !value())
                return UsageError("option '" + std::string(arg) + "' needs a value");
            qtOptionGiven = true;
            continue;
        }
        return UsageError("unknown argument '" + std::string(arg) + "'");
    }
    if (line.duration && !line.textView)
        return UsageError("option '--duration' belongs to the terminal view (--text)");
    if (qtOptionGiven && line.textView)
        return UsageError("Qt options belong to the window; the terminal view (--text) takes none");
    return line;
}

std::string VersionText() { return std::string("Quorvex ") + kVersion + "\n"; }

namespace {

std::string SocketKindText() {
    try {
        return ChooseIcmpSocketKind() == IcmpSocketKind::Datagram
                   ? "datagram sockets (no capability needed)"
                   : "raw sockets (this program may open them)";
    } catch (const NoIcmpSocket&) {
        return "neither: allow unprivileged ICMP or grant the capability";
    }
}

}  // namespace

std::string HelpText() {
    return "Usage: quorvex [--config FILE] [--metrics [HOST:]PORT] [Qt options such as "
           "-platform NAME]\n"
           "       quorvex --text [--config FILE] [--duration SECONDS] [--metrics [HOST:]PORT]\n"
           "       quorvex --help | --version\n"
           "\n"
           "Quorvex watches the round-trip delay and the packet loss to a list of hosts. For\n"
           "every host it keeps one ICMP Echo Request in flight (5 s reply timeout, 500 ms pause\n"
           "after each reply) and shows, once a second, the average, current, largest and\n"
           "smallest delay in milliseconds and the loss rate.\n"
           "\n"
           "The hosts are read once, at start, from the target list: the file --config names;\n"
           "else config.ini in the working directory, when there is one; else\n"
           "$XDG_CONFIG_HOME/quorvex/config.ini (~/.config/quorvex/config.ini), where a default\n"
           "list is written when there is none. One IPv4 address or host name per line; a line\n"
           "starting with # is a comment; empty lines are ignored; lines are taken exactly as\n"
           "written, up to 1023 bytes. A name that cannot be looked up is tried again every 5 s.\n"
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
           "Only one Quorvex window runs per user; starting it again brings its window to the\n"
           "front.\n"
           "\n"
           "  --config FILE       the target list to read\n"
           "  --text              the terminal view instead of the window: the same table,\n"
           "                      redrawn every second (on a terminal) or printed every second\n"
           "                      with a time stamp (into a file or pipe); Ctrl+C ends it\n"
           "  --duration SECONDS  end the terminal view after that long; the exit status is 0\n"
           "                      when every host answered, 1 when some never did\n"
           "  --metrics [HOST:]PORT  serve the figures at http://HOST:PORT/metrics for\n"
           "                      Prometheus (HOST 127.0.0.1 unless given; [::] is every\n"
           "                      address, IPv4 as well as IPv6). No password: every local\n"
           "                      user who can reach the port sees the whole target list.\n"
           "                      At most 64 connections (when all are taken, a new one\n"
           "                      closes the one idle longest since its last answer) and\n"
           "                      16 MiB of answers being sent (the oldest are cut off)\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Report problems to mail@quorvex.test, with the output of quorvex --version.\n";
}

}  // namespace quorvex
