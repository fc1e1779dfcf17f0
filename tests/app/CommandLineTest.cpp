// The command line, read before anything else runs: every argument vector in one table, valid
// and invalid side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "tests/support/TempDir.h"

namespace quorvex {
namespace {

// One row of the table: the arguments after the program name, the expected action and any further
// checks.
struct ArgsCase {
    const char* name;
    std::vector<const char*> args;
    CommandLine::Action action;
    // Rows that name no check only test the action and the error text.
    std::function<void(const CommandLine&)> check = [](const CommandLine&) {};
    // True runs the parse as for a program started with raised privileges.
    bool secureMode = false;
};

// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class CommandLineArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineArgs, AreReadBeforeAnythingElseRuns) {
    // ParseCommandLine gets a real argv, so the program name comes first and the row's arguments
    // follow it.
    std::vector<const char*> argv = {"quorvex"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const CommandLine line =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), GetParam().secureMode);
    // Streaming the error shows the parser's reason when an action differs.
    EXPECT_EQ(line.action, GetParam().action) << line.error;
    // An error text must be present exactly when the action is UsageError, and absent for Run,
    // ShowHelp and ShowVersion.
    EXPECT_EQ(line.error.empty(), GetParam().action != CommandLine::Action::UsageError);
    GetParam().check(line);
}

using A = CommandLine::Action;
// platformGiven must be true only when -platform itself was passed, in either secure mode or not.
const auto kPlatformGiven = [](const CommandLine& l) { EXPECT_TRUE(l.platformGiven); };
const auto kPlatformNotGiven = [](const CommandLine& l) { EXPECT_FALSE(l.platformGiven); };
// Returns a check that the error text contains `text` anywhere, so the wording around it can
// change.
const auto kErrorNames = [](const char* text) {
    return [text](const CommandLine& l) { EXPECT_NE(l.error.find(text), std::string::npos); };
};
// What Qt gets: the program name and then `arguments`.
const auto kQtGets = [](std::vector<std::string> arguments) {
    // The expected list gets the program name in front, since qtArguments holds it as Qt's
    // argv[0].
    arguments.insert(arguments.begin(), "quorvex");
    return [arguments](const CommandLine& l) { EXPECT_EQ(l.qtArguments, arguments); };
};
// Each row runs as its own test; the rows below group Qt's options, Quorvex's own, secure mode,
// order and repetition, and forms a getopt-style parser would accept.
const ArgsCase kArgsCases[] = {
    {"none", {}, A::Run, kPlatformNotGiven},
    {"help", {"--help"}, A::ShowHelp},
    {"short_help", {"-h"}, A::ShowHelp},
    {"version", {"--version"}, A::ShowVersion},
    {"help_after_qt_option", {"-reverse", "--help"}, A::ShowHelp},
    // Qt's own options, in the forms Qt reads: a value as the next argument, "--" like "-",
    // and "=value" for -style and -stylesheet.
    {"qt_platform", {"-platform", "offscreen"}, A::Run, kPlatformGiven},
    {"qt_options_with_two_dashes", {"--style", "fusion", "--reverse"}, A::Run},
    {"qt_style_with_equals", {"-style=fusion"}, A::Run},
    {"qt_style_with_two_dashes_and_equals", {"--style=fusion"}, A::Run},
    {"qt_stylesheet_with_equals", {"-stylesheet=a.qss"}, A::Run},
    {"qt_platform_with_equals_is_not_qts", {"-platform=offscreen"}, A::UsageError},
    {"qt_option_without_its_value", {"-display"}, A::UsageError, kErrorNames("-display")},
    {"unknown_option", {"--verbose"}, A::UsageError, kErrorNames("--verbose")},
    {"stray_word", {"config.ini"}, A::UsageError, kErrorNames("config.ini")},
    // Quorvex's own options.
    {"config",
     {"--config", "/tmp/hosts.ini"},
     A::Run,
     [](const CommandLine& l) {
         // The value after --config is kept as given; a relative name is not made absolute here.
         EXPECT_EQ(l.configFile, std::filesystem::path("/tmp/hosts.ini"));
     }},
    {"config_with_equals",
     {"--config=hosts.ini"},
     A::Run,
     [](const CommandLine& l) { EXPECT_EQ(l.configFile, std::filesystem::path("hosts.ini")); }},
    {"config_without_its_value", {"--config"}, A::UsageError, kErrorNames("--config")},
    {"config_empty", {"--config="}, A::UsageError, kErrorNames("--config")},
    {"help_with_a_value", {"--help=yes"}, A::UsageError},
    {"text_with_duration",
     {"--text", "--duration", "2.5"},
     A::Run,
     [](const CommandLine& l) {
         EXPECT_TRUE(l.textView);
         // 2.5 seconds is exactly 2500 ms, so no rounding is involved.
         EXPECT_EQ(l.duration, std::chrono::milliseconds(2500));
     }},
    {"duration_not_a_number", {"--text", "--duration=soon"}, A::UsageError, kErrorNames("soon")},
    {"duration_zero", {"--text", "--duration", "0"}, A::UsageError},
    {"duration_without_text", {"--duration", "5"}, A::UsageError, kErrorNames("--text")},
    {"qt_option_with_text", {"--text", "-platform", "offscreen"}, A::UsageError},
    {"metrics",
     {"--metrics", "127.0.0.1:9100"},
     A::Run,
     [](const CommandLine& l) { EXPECT_EQ(l.metricsAddress, "127.0.0.1:9100"); }},
    // A program started with raised privileges refuses the options that load plugins, in every
    // form, and takes the others.
    {"secure_style", {"-style", "fusion"}, A::UsageError, kErrorNames("refused"), true},
    {"secure_style_with_equals", {"--style=fusion"}, A::UsageError, kErrorNames("refused"), true},
    {"secure_platformtheme", {"-platformtheme", "x"}, A::UsageError, kErrorNames("refused"), true},
    {"secure_plugin", {"-plugin", "x"}, A::UsageError, kErrorNames("refused"), true},
    {"secure_platformpluginpath",
     {"-platformpluginpath", "/tmp"},
     A::UsageError,
     kErrorNames("refused"),
     true},
    {"secure_platform", {"-platform", "offscreen"}, A::Run, kPlatformGiven, true},
    {"secure_style_with_two_dashes",
     {"--style", "fusion"},
     A::UsageError,
     kErrorNames("refused"),
     true},
    {"secure_style_empty_after_equals", {"-style="}, A::UsageError, kErrorNames("refused"), true},
    {"secure_style_without_its_value", {"-style"}, A::UsageError, kErrorNames("refused"), true},
    {"secure_plugin_with_two_dashes",
     {"--plugin", "x"},
     A::UsageError,
     kErrorNames("refused"),
     true},
    {"secure_platformtheme_with_two_dashes",
     {"--platformtheme", "x"},
     A::UsageError,
     kErrorNames("refused"),
     true},
    // Qt does not read -platformpluginpath=DIR; nor does Quorvex.
    {"secure_platformpluginpath_with_equals",
     {"-platformpluginpath=/tmp"},
     A::UsageError,
     kErrorNames("-platformpluginpath=/tmp"),
     true},
    {"secure_stylesheet_loads_no_plugin",
     {"-stylesheet=a.qss"},
     A::Run,
     kQtGets({"-stylesheet=a.qss"}),
     true},
    // A value of Quorvex's own that Qt would read as its option never reaches Qt.
    {"secure_config_value_that_looks_like_a_qt_option",
     {"--config", "-style=fusion"},
     A::Run,
     [](const CommandLine& l) {
         // In secure mode the refused form -style=fusion passes as a file name, because a value is
         // taken as it stands.
         EXPECT_EQ(l.configFile, std::filesystem::path("-style=fusion"));
         // kQtGets builds a check and calls it at once: Qt gets only the program name.
         kQtGets({})(l);
     },
     true},
    {"own_values_never_reach_qt",
     {"--config", "-platformpluginpath", "--metrics", "-plugin"},
     A::Run,
     kQtGets({})},
    {"qt_arguments_keep_their_form_and_order",
     {"-platform", "offscreen", "--config", "a.ini", "--style=fusion", "-reverse", "--display",
      ":1"},
     A::Run,
     kQtGets({"-platform", "offscreen", "--style=fusion", "-reverse", "--display", ":1"})},
    // Order and repetition: read from left to right; --help and --version end the reading; the
    // last of a repeated option counts; a value is the next argument, whatever it looks like.
    {"config_repeated_last_counts",
     {"--config", "a.ini", "--config=b.ini"},
     A::Run,
     [](const CommandLine& l) { EXPECT_EQ(l.configFile, std::filesystem::path("b.ini")); }},
    {"text_repeated", {"--text", "--text"}, A::Run},
    {"duration_before_text",
     {"--duration", "1", "--text"},
     A::Run,
     [](const CommandLine& l) { EXPECT_EQ(l.duration, std::chrono::milliseconds(1000)); }},
    {"help_ends_the_reading", {"--help", "--bogus"}, A::ShowHelp},
    {"error_before_help", {"--bogus", "--help"}, A::UsageError, kErrorNames("--bogus")},
    {"version_before_help", {"--version", "--help"}, A::ShowVersion},
    {"help_as_the_value_of_config",
     {"--config", "--help"},
     A::Run,
     [](const CommandLine& l) { EXPECT_EQ(l.configFile, std::filesystem::path("--help")); }},
    {"stray_word_after_options",
     {"--text", "--duration", "1", "x"},
     A::UsageError,
     kErrorNames("'x'")},
    // Forms a getopt-style parser takes by itself, which neither Quorvex nor Qt means.
    {"own_option_abbreviated", {"--conf", "x.ini"}, A::UsageError, kErrorNames("--conf")},
    {"qt_option_abbreviated", {"-plat", "offscreen"}, A::UsageError, kErrorNames("-plat")},
    {"own_option_with_one_dash", {"-config", "x.ini"}, A::UsageError, kErrorNames("-config")},
    {"help_with_one_dash", {"-help"}, A::UsageError, kErrorNames("-help")},
    {"short_help_with_more_letters", {"-hx"}, A::UsageError, kErrorNames("-hx")},
    {"end_of_options_marker", {"--"}, A::UsageError, kErrorNames("'--'")},
    {"lone_dash", {"-"}, A::UsageError, kErrorNames("'-'")},
    {"three_dashes", {"---platform", "x"}, A::UsageError, kErrorNames("---platform")},
    {"qt_flag_with_a_value", {"-reverse=1"}, A::UsageError, kErrorNames("-reverse=1")},
    {"text_with_a_value", {"--text=1"}, A::UsageError, kErrorNames("'--text' takes no value")},
    {"short_help_with_a_value", {"-h=1"}, A::UsageError, kErrorNames("'-h' takes no value")},
    {"metrics_without_its_value", {"--metrics"}, A::UsageError, kErrorNames("--metrics")},
    {"config_empty_as_next_argument", {"--config", ""}, A::UsageError, kErrorNames("file name")},
};

// gtest names each test after the row's name, so row names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineArgs, testing::ValuesIn(kArgsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --duration takes plain decimal seconds above 0, up to kMaxDuration, rounded up to whole
// milliseconds; nothing else.
struct DurationCase {
    const char* name;
    std::string value;
    // An empty optional is for values that must fail.
    std::optional<std::chrono::milliseconds> duration;  // none: a usage error
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class DurationValue : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationValue, IsPlainDecimalSeconds) {
    // The "=" form keeps the value in one argument, so the empty and space-padded values reach the
    // parser unchanged.
    const std::string option = "--duration=" + GetParam().value;
    // --text is given because --duration without it is itself a usage error, which would hide the
    // value's own verdict.
    const char* argv[] = {"quorvex", "--text", option.c_str()};
    const CommandLine line = ParseCommandLine(3, argv);
    // A rejected value must also leave duration empty, not half parsed.
    EXPECT_EQ(line.duration, GetParam().duration) << line.error;
    if (!GetParam().duration) {
        EXPECT_EQ(line.action, A::UsageError);
        // The error must quote the value in single quotes, so an empty value shows as ''.
        EXPECT_NE(line.error.find("'" + GetParam().value + "'"), std::string::npos) << line.error;
    }
}

using std::chrono::milliseconds;
// The longest accepted value as text, so rows at and just past the limit follow kMaxDuration.
const std::string kMaxSeconds = std::to_string(kMaxDuration.count());
// 1.0000000000000000000001 read as a double is exactly 1.0 and would give 1000 ms; the expected
// 1001 requires every digit to count toward rounding up, while 1.5000000 has only zeros past the
// milliseconds and stays 1500.
const DurationCase kDurationCases[] = {
    {"whole_seconds", "30", milliseconds(30000)},
    {"fraction", "2.5", milliseconds(2500)},
    {"leading_zeros", "007", milliseconds(7000)},
    {"milliseconds", "0.001", milliseconds(1)},
    {"below_a_millisecond_rounds_up", "0.0001", milliseconds(1)},
    {"long_fraction_rounds_up", "1.0000000000000000000001", milliseconds(1001)},
    {"trailing_zeros_do_not_round", "1.5000000", milliseconds(1500)},
    {"the_longest", kMaxSeconds, kMaxDuration},
    {"zero", "0", std::nullopt},
    {"zero_with_a_fraction", "0.000", std::nullopt},
    {"a_millisecond_beyond_the_longest", kMaxSeconds + ".0001", std::nullopt},
    {"far_beyond_the_longest", "99999999999999999999999", std::nullopt},
    {"empty", "", std::nullopt},
    {"leading_space", " 1", std::nullopt},
    {"trailing_space", "1 ", std::nullopt},
    {"plus_sign", "+1", std::nullopt},
    {"minus_sign", "-1", std::nullopt},
    {"hex", "0x10", std::nullopt},
    {"exponent", "1e3", std::nullopt},
    {"infinity", "inf", std::nullopt},
    {"infinity_spelt_out", "infinity", std::nullopt},
    {"not_a_number", "nan", std::nullopt},
    {"point_without_fraction", "1.", std::nullopt},
    {"point_without_whole", ".5", std::nullopt},
    {"two_points", "1.2.3", std::nullopt},
    {"decimal_comma", "1,5", std::nullopt},
    {"unit", "5s", std::nullopt},
    {"fullwidth_digit", "\xEF\xBC\x91", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, DurationValue, testing::ValuesIn(kDurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list named with --config must exist: only the user's default list is ever written, so a
// mistyped name is a usage error rather than a new list of public hosts. What exists but cannot
// be read is left to the reading, which says why.
TEST(RequireConfigFile, NamesNothingIsAUsageError) {
    // The directory and everything written into it exist only for this test.
    test::TempDir dir;
    dir.Write("list.ini", "127.0.0.1\n");
    std::filesystem::create_directory(dir / "directory");
    // A link to a name that does not exist: the link is there, its target is not.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        const char* name;
        // Each row's arguments and the action expected once RequireConfigFile has run.
        std::vector<std::string> args;  // after "quorvex"; "@" stands for the directory
        CommandLine::Action action;
    } cases[] = {
        {"existing_file", {"--config", "@/list.ini"}, A::Run},
        {"missing_file", {"--config", "@/typo.ini"}, A::UsageError},
        {"dangling_link", {"--config", "@/dangling"}, A::UsageError},
        {"below_a_file", {"--config", "@/list.ini/x"}, A::UsageError},
        {"directory_is_left_to_the_reading", {"--config", "@/directory"}, A::Run},
        {"no_config", {"--text"}, A::Run},
        {"help_stays_help", {"--config", "@/typo.ini", "--help"}, A::ShowHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"quorvex"};
        for (std::string arg : c.args) {
            // The '@' prefix becomes the temporary directory's path, which differs on every run.
            if (arg.front() == '@') arg = dir.Path().string() + arg.substr(1);
            args.push_back(arg);
        }
        // argv is built only after args stops growing; a later push_back could move the strings
        // and leave the pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        // RequireConfigFile runs on the parsed line and may turn Run into UsageError;
        // help_stays_help shows that ShowHelp is left as it is.
        RequireConfigFile(line);
        EXPECT_EQ(line.action, c.action) << line.error;
        if (c.action == A::UsageError) {
            // args[2] is the full path after --config, so the error must quote the path the user
            // gave and say the list is never created.
            EXPECT_NE(line.error.find(args[2] + "' (a list named there is read, never created)"),
                      std::string::npos)
                << line.error;
        }
    }
    // The missing name must still be missing: checking for the file does not create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "typo.ini"));
}

// The help text with every run of white space (line breaks, indentation) made one space.
std::string Flat(const std::string& text) {
    // Example: "a \n  b" becomes "a b"; only spaces and line breaks count as white space here.
    std::string flat;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space)
            flat += c;
        else if (flat.empty() || flat.back() != ' ')
            flat += ' ';
    }
    return flat;
}

// The figures come from what --help is given (by default the probe's constants), never typed
// in the text.
TEST(HelpText, GivesTheFiguresItIsGiven) {
    using namespace std::chrono_literals;
    // 7 s, 250 ms and 3 s are values the default constants do not use, so finding them shows the
    // text is built from the arguments.
    const std::string help = Flat(HelpText({7s, 250ms, 3s}));
    for (const char* part :
         {"(7 s reply timeout, 250 ms pause after each reply)", "is tried again every 3 s;"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(help.find(part), std::string::npos) << help;
    }
    // The leading space keeps figures such as 15 s from matching; neither the 5 s nor the 500 ms
    // of the probe's defaults may appear.
    EXPECT_EQ(help.find(" 5 s"), std::string::npos) << help;
    EXPECT_EQ(help.find("500 ms"), std::string::npos) << help;
}

TEST(HelpText, SaysTheExitStatusesAndWhoSeesTheEndpoint) {
    // With no argument HelpText uses its defaults; only the fixed sentences are checked.
    const std::string help = Flat(HelpText());
    for (const char* part :
         {"Exit status: 0 every host answered", " 1 some host never answered", " 2 a usage error",
          " 74 the terminal view could not write its output",
          "[::] is every address, IPv4 as well as IPv6",
          "every local user who can reach the port sees the whole target list"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(help.find(part), std::string::npos) << help;
    }
}

TEST(HelpText, SaysAListNamedMustExistAndWhereTheDefaultGoes) {
    const std::string help = Flat(HelpText());
    // Flat turns the help's line breaks and indentation into single spaces, so each sentence can
    // be looked for whole, however the text is laid out.
    for (const char* part :
         {"from the target list: the file --config names, which must exist;",
          "where a default list (a public DNS resolver and a public web host) is written when "
          "there is none. Quorvex writes no list anywhere else, never into the working directory.",
          "--config FILE the target list to read; it must exist (a missing FILE is a usage error, "
          "never created)",
          " 2 a usage error: a wrong argument, or a --config FILE that does not exist"}) {
        SCOPED_TRACE(part);
        EXPECT_NE(help.find(part), std::string::npos) << help;
    }
}

}  // namespace
}  // namespace quorvex
