/*
 * Turns argv into a CommandLine by running getopt_long_only over one table that holds Quorvex's
 * own options and the Qt options it passes on. Because getopt takes more spellings than the
 * program does, each accepted word is then checked against WrittenInFull. Quorvex's options fill
 * fields of CommandLine, a Qt option and its value are copied as typed into qtArguments, and the
 * first problem found returns a CommandLine whose action is UsageError. After the scan,
 * combinations that exclude each other are rejected. RequireConfigFile runs on the result, and
 * HelpText and VersionText build the texts for --help and --version, the help filling in the
 * probe's timings and the socket kind this process would get.
 */
#include "app/CommandLine.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "app/Version.h"
#include "metrics/ServerLimits.h"
#include "probe/DelayTimeProbe.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

namespace {

// What an option sets in CommandLine; ParseCommandLine switches on it, and None sends the option's
// words to qtArguments instead of into a field.
enum class Own {
    Help,
    Version,
    Config,
    Text,
    Service,
    Duration,
    Metrics,
    MetricsConfig,
    Events,
    Notify,
    None
};

// One option of the command line. Quorvex's own are long options ("--config FILE" or
// "--config=FILE"; "-h" too). Qt's are those QGuiApplication and QApplication take themselves,
// each with "-" or "--", the value as the next argument, or for the two that Qt also reads so,
// after "=".
struct Option {
    // The name without dashes: getopt matches on it, and WrittenInFull compares the typed word
    // against it exactly.
    const char* name;
    Own own;  // None: one of Qt's
    // Becomes required_argument or no_argument in the getopt table; a value comes as the next
    // argument or after '='.
    bool takesValue;
    // Used only for Qt options: whether "-name=value" is also accepted. Quorvex's own options
    // always accept '=' in WrittenInFull, whatever this says.
    bool valueAfterEquals = false;
    // Such options are refused with a usage error when ParseCommandLine runs in secure mode.
    bool loadsPlugins = false;
};
// The order is part of the ids: getopt reports entry i as kFirstOptionId + i, and "-h" is mapped
// to entry 0, so help must stay first.
constexpr Option kOptions[] = {
    {"help", Own::Help, false},
    {"version", Own::Version, false},
    {"config", Own::Config, true},
    {"text", Own::Text, false},
    {"duration", Own::Duration, true},
    {"metrics", Own::Metrics, true},
    {"metrics-config", Own::MetricsConfig, true},
    {"service", Own::Service, false},
    {"events", Own::Events, true},
    {"notify", Own::Notify, false},
    {"platform", Own::None, true},
    {"platformpluginpath", Own::None, true, false, true},
    {"platformtheme", Own::None, true, false, true},
    {"plugin", Own::None, true, false, true},
    {"qwindowgeometry", Own::None, true},
    {"qwindowicon", Own::None, true},
    {"qwindowtitle", Own::None, true},
    {"reverse", Own::None, false},
    {"session", Own::None, true},
    {"style", Own::None, true, true, true},
    {"stylesheet", Own::None, true, true},
    {"widgetcount", Own::None, false},
    {"display", Own::None, true},
    {"geometry", Own::None, true},
    {"title", Own::None, true},
    {"name", Own::None, true},
    {"visual", Own::None, true},
    {"ncols", Own::None, true},
    {"cmap", Own::None, false},
    {"im", Own::None, true},
    {"inputstyle", Own::None, true},
    {"nograb", Own::None, false},
    {"dograb", Own::None, false},
    {"sync", Own::None, false},
};
constexpr int kOptionCount = static_cast<int>(std::size(kOptions));
static_assert(kOptions[0].own == Own::Help, "\"-h\" stands for the first option");

// getopt reports an option of the table by its index plus this, "-h" by 'h'; ':' is a missing
// value and '?' anything else it cannot take.
constexpr int kFirstOptionId = 0x100;
// "+": stop at the first word that is no option rather than move it to the end; ":": report a
// missing value as ':', and print nothing.
constexpr const char* kShortOptions = "+:h";

// Maps getopt's result back to a table entry: 'h' gives help, and kFirstOptionId + 2 gives
// kOptions[2], "config". Any other id gives nullptr, which the caller reports as an unknown
// argument.
const Option* OptionOfId(int id) {
    if (id == 'h') return &kOptions[0];
    if (id >= kFirstOptionId && id < kFirstOptionId + kOptionCount)
        return &kOptions[id - kFirstOptionId];
    return nullptr;
}

// Builds getopt's table once, in the same order as kOptions so the ids line up, and ends it with
// the all-null entry getopt needs. The static vector keeps the returned pointer valid for every
// later call.
const option* GetoptTable() {
    static const auto table = [] {
        std::vector<option> options;
        for (int i = 0; i < kOptionCount; ++i)
            options.push_back({kOptions[i].name,
                               kOptions[i].takesValue ? required_argument : no_argument, nullptr,
                               kFirstOptionId + i});
        options.push_back({nullptr, 0, nullptr, 0});
        return options;
    }();
    return table.data();
}

// Whether `typed` is `o` written in one of the forms the program takes. getopt_long_only also
// takes unique abbreviations ("--conf", "-plat"), Quorvex's own options with one dash
// ("-config") and a value after "=" for every option ("-platform=xcb"); the program takes none
// of them, and Qt reads none of them as its option.
bool WrittenInFull(std::string_view typed, const Option& o) {
    // Splits off any "=value"; when there is no '=', npos makes name the whole word.
    const std::size_t equals = typed.find('=');
    const std::string_view name = typed.substr(0, equals);
    if (o.own == Own::Help && name == "-h") return true;
    // The leading run of dashes: "--platform=xcb" gives "--", and the rest of name is "platform".
    const std::string_view dashes = name.substr(0, name.find_first_not_of('-'));
    // Qt options may be written with one dash or two, Quorvex's own with exactly two, so "-config"
    // fails here.
    const bool dashesFit = o.own == Own::None ? dashes == "-" || dashes == "--" : dashes == "--";
    // An exact comparison, so an abbreviation such as "--conf" or "-plat" is not taken even though
    // getopt matched it.
    if (!dashesFit || name.substr(dashes.size()) != o.name) return false;
    // A word with '=' passes only for Quorvex's options or for Qt options marked valueAfterEquals:
    // "-stylesheet=a.qss" passes, "-platform=xcb" does not.
    return equals == std::string_view::npos || o.own != Own::None || o.valueAfterEquals;
}

// Plain decimal seconds: digits, then optionally '.' and digits, rounded up to whole
// milliseconds; no sign, space, hex, exponent, "inf" or "nan", all of which strtod takes. Read
// digit by digit, so neither the locale's decimal point nor floating-point rounding plays a part.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Both sides of the point need at least one digit: "5" and "2.5" pass; "", ".5", "5." and
    // "1.2.3" fail, the last because its fraction holds a '.'.
    if (!digits(whole) || (point != std::string_view::npos && !digits(fraction)))
        return std::nullopt;
    long long seconds = 0;
    for (const char c : whole) {
        seconds = seconds * 10 + (c - '0');
        // Checked after each digit, so a long run of digits is rejected before seconds can
        // overflow long long.
        if (seconds > kMaxDuration.count()) return std::nullopt;
    }
    long long milliseconds = seconds * 1000;
    // Milliseconds per digit of the fraction: tenths, hundredths and thousandths of a second.
    constexpr int kPlace[] = {100, 10, 1};
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (i < std::size(kPlace)) {
            milliseconds += (fraction[i] - '0') * kPlace[i];
        } else if (fraction[i] != '0') {
            ++milliseconds;
            break;
        }
    }
    const std::chrono::milliseconds duration(milliseconds);
    // Rejects zero, as in "0" or "0.000", and a value pushed past the limit by its fraction, such
    // as kMaxDuration's seconds followed by ".5".
    if (duration <= duration.zero() || duration > kMaxDuration) return std::nullopt;
    return duration;
}

// Every failing path returns through this, so the other fields of a usage error keep their
// defaults and only error says what was wrong.
CommandLine UsageError(std::string error) {
    CommandLine line;
    line.action = CommandLine::Action::UsageError;
    line.error = std::move(error);
    return line;
}

// The message for a plugin-loading Qt option in secure mode, quoting the word as typed.
std::string Refused(std::string_view typed) {
    return "option '" + std::string(typed) +
           "' is refused: quorvex runs with raised privileges (a file capability), and a plugin "
           "would run beside its open ICMP sockets";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, bool secureMode) {
    CommandLine line;
    // Qt needs a program name in front of its options: argv[0] when there is one, else a fixed
    // name.
    line.qtArguments.push_back(argc > 0 && argv[0] ? argv[0] : "quorvex");
    bool qtOptionGiven = false;
    // 0: getopt starts a new scan. With "+" it never reorders argv, so the cast is safe.
    optind = 0;
    // Keeps getopt silent; each problem it reports becomes a UsageError with a message built here.
    opterr = 0;
    char* const* args = const_cast<char* const*>(argv);
    for (;;) {
        // Read before the call, because getopt moves optind past the option and any separate
        // value. On the first call optind is 0, and max makes it 1, the first word after the
        // program name.
        const int at = std::max(optind, 1);  // the argument getopt looks at next
        const int id = getopt_long_only(argc, args, kShortOptions, GetoptTable(), nullptr);
        if (id == -1) {
            // A word that is no option, or "--", which getopt takes as the end of the options.
            if (at < argc) return UsageError("unknown argument '" + std::string(argv[at]) + "'");
            break;
        }
        // The whole word as typed, "=value" included, used for messages and for WrittenInFull.
        const std::string_view typed = argv[at];
        // After '?' or ':', optopt holds the id of the option getopt was handling. An id that is
        // in no entry gives nullptr.
        const Option* option = OptionOfId(id == '?' || id == ':' ? optopt : id);
        // A spelling getopt accepts but the program does not, such as "--conf" or "-config", is
        // reported as unknown before anything else about it.
        if (!option || !WrittenInFull(typed, *option))
            return UsageError("unknown argument '" + std::string(typed) + "'");
        if (id == '?')  // a value after "=" for an option without one
            return option->own == Own::None
                       ? UsageError("unknown argument '" + std::string(typed) + "'")
                       : UsageError("option '" + std::string(typed.substr(0, typed.find('='))) +
                                    "' takes no value");
        // Checked before the missing value, so a plugin option in secure mode is refused whether
        // or not a value follows it.
        if (secureMode && option->loadsPlugins) return UsageError(Refused(typed));
        if (id == ':') return UsageError("option '" + std::string(typed) + "' needs a value");

        // optarg is null for an option without a value; the view is then empty.
        const std::string_view value = optarg ? optarg : "";
        switch (option->own) {
            case Own::Help:
                line.action = CommandLine::Action::ShowHelp;
                return line;
            case Own::Version:
                line.action = CommandLine::Action::ShowVersion;
                return line;
            case Own::Config:
                // An empty value gets through getopt as "--config=" or as an empty next argument,
                // and is refused for every option that names a file.
                if (value.empty()) return UsageError("option '--config' needs a file name");
                line.configFile = std::filesystem::path(value);
                break;
            case Own::Text:
                line.textView = true;
                break;
            case Own::Service:
                line.service = true;
                break;
            case Own::Duration:
                line.duration = ParseSeconds(value);
                if (!line.duration)
                    return UsageError(
                        "option '--duration' needs plain decimal seconds above 0 and at most " +
                        std::to_string(kMaxDuration.count()) + " (such as 30 or 2.5), not '" +
                        std::string(value) + "'");
                break;
            case Own::Metrics:
                // Stored as written; its HOST:PORT form is not checked here.
                line.metricsAddress = std::string(value);
                break;
            case Own::MetricsConfig:
                if (value.empty()) return UsageError("option '--metrics-config' needs a file name");
                line.metricsConfig = std::filesystem::path(value);
                break;
            case Own::Events:
                if (value.empty()) return UsageError("option '--events' needs a file name");
                line.eventsFile = std::filesystem::path(value);
                break;
            case Own::Notify:
                line.notify = true;
                break;
            case Own::None:
                if (option->name == std::string_view("platform")) line.platformGiven = true;
                // Copies every argv word getopt used for this option, from at up to the new
                // optind: one word for "-reverse" or "-style=x", two for "-platform xcb". Qt thus
                // sees them exactly as typed, and only them.
                for (int i = at; i < optind; ++i) line.qtArguments.push_back(argv[i]);
                qtOptionGiven = true;
                break;
        }
    }
    // These checks run after the whole scan, so the order of options on the line makes no
    // difference. Only the first conflict found is reported.
    if (line.service && line.textView)
        return UsageError("options '--service' and '--text' exclude each other");
    if (line.duration && !line.textView && !line.service)
        return UsageError(
            "option '--duration' belongs to the terminal view (--text) and the "
            "service (--service)");
    if (line.metricsConfig && !line.metricsAddress)
        return UsageError("option '--metrics-config' belongs to the metrics endpoint (--metrics)");
    if (line.notify && line.service)
        return UsageError(
            "option '--notify' belongs to the window; the service (--service) "
            "shows nothing on the desktop");
    if (qtOptionGiven && line.service)
        return UsageError("Qt options belong to the window; the service (--service) takes none");
    if (line.notify && line.textView)
        return UsageError(
            "option '--notify' belongs to the window; the terminal view (--text) "
            "shows no desktop notifications");
    if (qtOptionGiven && line.textView)
        return UsageError("Qt options belong to the window; the terminal view (--text) takes none");
    return line;
}

void RequireConfigFile(CommandLine& line) {
    // Only a Run with --config is checked; help, version and earlier usage errors pass through
    // unchanged.
    if (line.action != CommandLine::Action::Run || !line.configFile) return;
    struct stat info {};
    // stat follows links, so a dangling link fails with ENOENT like a missing file. Any other
    // failure, such as a permission error, returns here and is left for the reading to report.
    if (::stat(line.configFile->c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return;
    line.action = CommandLine::Action::UsageError;
    line.error = "option '--config': there is no file '" + line.configFile->string() +
                 "' (a list named there is read, never created)";
}

std::string VersionText() { return std::string("Quorvex ").append(kVersion).append("\n"); }

namespace {

// Asks the probe which socket kind it would choose now; a NoIcmpSocket exception means neither
// kind can be opened.
std::string SocketKindText() {
    try {
        return ChooseIcmpSocketKind() == IcmpSocketKind::Datagram
                   ? "datagram sockets (no capability needed)"
                   : "raw sockets (this program may open them)";
    } catch (const NoIcmpSocket&) {
        return "neither: allow unprivileged ICMP or grant the capability";
    }
}

// "5 s", "500 ms".
std::string Figure(std::chrono::milliseconds span) {
    // Whole seconds print as seconds: 5000 gives "5 s", and 1500 gives "1500 ms".
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

}  // namespace

// Takes the figures from the probe's own constants, so the help follows any change to them.
std::string HelpText() {
    return HelpText({DelayTimeProbe::kReplyTimeout, DelayTimeProbe::kPauseAfterReply,
                     DelayTimeProbe::kLookupRetry});
}

// Built at run time because the timings, the sysctl drop-in path, the socket kind and the server
// limits are inserted. maxHeldResponseBytes shifted right by 20 gives whole MiB, rounded down.
std::string HelpText(const HelpFigures& figures) {
    return "Usage: quorvex [--config FILE] [--metrics [HOST:]PORT [--metrics-config FILE]]\n"
           "              [--events FILE] [--notify] [Qt options such as -platform NAME]\n"
           "       quorvex --text [--config FILE] [--duration SECONDS]\n"
           "              [--metrics [HOST:]PORT [--metrics-config FILE]] [--events FILE]\n"
           "       quorvex --service [--config FILE] [--duration SECONDS]\n"
           "              [--metrics [HOST:]PORT [--metrics-config FILE]] [--events FILE]\n"
           "       quorvex --help | --version\n"
           "\n"
           "Quorvex watches the round-trip delay and the packet loss to a list of hosts. For\n"
           "every host it keeps one ICMP Echo Request in flight (" +
           Figure(figures.replyTimeout) + " reply timeout, " + Figure(figures.pauseAfterReply) +
           " pause\n"
           "after each reply) and shows, once a second, the average, current, largest and\n"
           "smallest delay in milliseconds and the loss rate.\n"
           "\n"
           "The hosts are read once, at start, from the target list: the file --config names,\n"
           "which must exist; else config.ini in the working directory, when there is one; else\n"
           "$XDG_CONFIG_HOME/quorvex/config.ini (~/.config/quorvex/config.ini), where a default\n"
           "list (a public DNS resolver and a public web host) is written when there is none.\n"
           "Quorvex writes no list anywhere else, never into the working directory. One host\n"
           "per line: an IPv4 address (192.0.2.1), an IPv6 address in any form (2001:db8::1,\n"
           "::ffff:192.0.2.1, which is the IPv4 address it maps), a link-local one with its\n"
           "zone (fe80::1%eth0), or a host name; no brackets, no port. A line starting with\n"
           "# is a comment; empty lines are ignored; lines are taken exactly as written, up\n"
           "to 1023 bytes. An address takes one socket (one open file), a name two (IPv4 and\n"
           "IPv6). A name that cannot be looked up is tried again every " +
           Figure(figures.lookupRetry) +
           "; one that\n"
           "resolved is looked up again every 5 minutes, and followed when it moved.\n"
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
           "  --config FILE       the target list to read; it must exist (a missing FILE is a\n"
           "                      usage error, never created)\n"
           "  --text              the terminal view instead of the window: the same table,\n"
           "                      redrawn every second (on a terminal) or printed every second\n"
           "                      with a time stamp (into a file or pipe); Ctrl+C ends it\n"
           "  --service           no view: only the probes, the metrics endpoint and the\n"
           "                      events, for a server; one line on stderr per outage start\n"
           "                      and end, nothing on stdout; SIGTERM or SIGINT ends it. No\n"
           "                      single-instance rule: several may run with other lists\n"
           "  --duration SECONDS  end the terminal view or the service after that long (plain\n"
           "                      decimal seconds, such as 30 or 2.5)\n"
           "  --metrics [HOST:]PORT  serve the figures at http://HOST:PORT/metrics for\n"
           "                      Prometheus (HOST 127.0.0.1 unless given; [::] is every\n"
           "                      address, IPv4 as well as IPv6). Without --metrics-config,\n"
           "                      no password: every local user who can reach the port sees\n"
           "                      the whole target list. At most " +
           std::to_string(ServerLimits{}.maxConnections) +
           " connections (when all are\n"
           "                      taken, a new one closes the one idle longest since its\n"
           "                      last answer) and " +
           std::to_string(ServerLimits{}.maxHeldResponseBytes >> 20) +
           " MiB of answers being sent (the\n"
           "                      oldest are cut off)\n"
           "  --metrics-config FILE  who may scrape: a web configuration file as Prometheus'\n"
           "                      exporters read it (basic_auth_users, user: bcrypt hash;\n"
           "                      tls_server_config, with cert_file and key_file), read once,\n"
           "                      after Quorvex has given up its privileges; anything wrong\n"
           "                      with it, or with a file it names, is a usage error\n"
           "  --events FILE       append every outage's start and end, and every move of a\n"
           "                      name to another address, to FILE as one JSON object per\n"
           "                      line, as it happens (made when missing)\n"
           "  --notify            the window shows a desktop notification when a target goes\n"
           "                      down and when it comes back (many at once make one)\n"
           "  --help              show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0   every host answered at least once (the terminal view); the window was closed;\n"
           "      the service ended on a signal or after its duration\n"
           "  1   some host never answered (the terminal view), or Quorvex could not start\n"
           "  2   a usage error: a wrong argument, or a --config FILE that does not exist, or\n"
           "      a --metrics-config FILE that cannot be used\n"
           "  74  the terminal view could not write its output\n"
           "\n"
           "Report problems to mail@quorvex.test, with the output of quorvex --version.\n";
}

}  // namespace quorvex
