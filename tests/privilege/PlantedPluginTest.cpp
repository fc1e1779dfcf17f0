// The installed program, with the file capability the install grants, started by an
// unprivileged user (nobody) who planted Qt plugins and set every variable and option that
// makes a Qt program load them. Run without the capability, each route really loads its
// plugin; run with it, nothing planted is loaded, the running process holds no capability, and
// the plugin-loading options are refused. With it, the program runs its own libraries and window
// module from where it was installed, and refuses a module the user could have swapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// The planted plugins, one per plugin type, named by the directory Qt looks for it in.
const char* const kKinds[] = {"styles", "platformthemes", "generic", "platforminputcontexts",
                              "platforms"};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One way a user makes a Qt program load a plugin of theirs: variables, options, and the
// plugin that way loads.
struct Route {
    const char* name;
    std::vector<std::string> environment;  // "NAME=value"; @ stands for the plant directory
    std::vector<std::string> options;
    const char* loads;  // the plugin's directory under the plants
};

const Route kEnvironmentRoutes[] = {
    {"style_override", {"QT_PLUGIN_PATH=@/qt", "QT_STYLE_OVERRIDE=planted"}, {}, "styles"},
    {"platform_theme",
     {"QT_PLUGIN_PATH=@/qt", "QT_QPA_PLATFORMTHEME=planted"},
     {},
     "platformthemes"},
    {"generic_plugins", {"QT_PLUGIN_PATH=@/qt", "QT_QPA_GENERIC_PLUGINS=planted"}, {}, "generic"},
    {"input_method", {"QT_PLUGIN_PATH=@/qt", "QT_IM_MODULE=planted"}, {}, "platforminputcontexts"},
    {"platform_plugin_path",
     {"QT_QPA_PLATFORM_PLUGIN_PATH=@/platforms", "QT_QPA_PLATFORM=planted"},
     {},
     "platforms"},
};

const Route kOptionRoutes[] = {
    {"style_option", {"QT_PLUGIN_PATH=@/qt"}, {"-style", "planted"}, "styles"},
    {"platformtheme_option",
     {"QT_PLUGIN_PATH=@/qt"},
     {"-platformtheme", "planted"},
     "platformthemes"},
    {"plugin_option", {"QT_PLUGIN_PATH=@/qt"}, {"-plugin", "planted"}, "generic"},
    {"platformpluginpath_option",
     {"QT_QPA_PLATFORM=planted"},
     {"-platformpluginpath", "@/platforms"},
     "platforms"},
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

class InstalledProgram : public testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_NETWORK_PRIVILEGES();
        // The user's network: no unprivileged ICMP, so the capability is what opens sockets.
        std::string why;
        network_ = test::TestHost::Create(&why, {.clientNamespace = true});
        if (!network_) QV_SKIP_OR_FAIL(why);

        // Installed as users install it: the capability comes with it.
        for (const test::TempDir* dir : {&prefix_, &plants_, &work_})
            fs::permissions(dir->Path(), fs::perms(0755));
        ASSERT_TRUE(test::RunQuietly("cmake --install " QUORVEX_BUILD_DIR " --prefix " +
                                     prefix_.Path().string()));
        program_ = prefix_ / "bin/quorvex";
        ASSERT_TRUE(test::RunQuietly("getcap " + program_.string() + " | grep -q cap_net_raw"));
        // The same program without it, for the runs that show each route is real.
        plain_ = prefix_ / "bin/quorvex-without-capability";
        fs::copy_file(program_, plain_);
        ASSERT_FALSE(test::RunQuietly("getcap " + plain_.string() + " | grep -q cap_net_raw"));

        // What the user planted, in directories the user owns.
        fs::copy(QUORVEX_PLANTED_DIR, plants_.Path(), fs::copy_options::recursive);
        ASSERT_EQ(::mkfifo((plants_ / "fonts.conf").c_str(), 0644), 0);
        for (const auto& entry : fs::recursive_directory_iterator(plants_.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        for (const test::TempDir* dir : {&plants_, &work_, &runtime_})
            ASSERT_EQ(::chown(dir->Path().c_str(), kNobody, kNobody), 0);
        work_.Write("config.ini", "127.0.0.1\n");
        ASSERT_EQ(::chown((work_ / "config.ini").c_str(), kNobody, kNobody), 0);
    }

    // Starts `program` as nobody in the user's network with `route`'s variables and options.
    std::unique_ptr<test::Child> Start(const fs::path& program, const Route& route) {
        const std::string plants = plants_.Path().string();
        const auto expand = [&](std::string text) {
            for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
                text.replace(at, 1, plants);
            return text;
        };
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         network_->ClientName(),
                                         "setpriv",
                                         "--reuid=" + std::to_string(kNobody),
                                         "--regid=" + std::to_string(kNobody),
                                         "--clear-groups",
                                         "--",
                                         program.string()};
        for (const auto& option : route.options) argv.push_back(expand(option));
        std::map<std::string, std::string> environment = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", work_.Path().string()},
            {"XDG_RUNTIME_DIR", runtime_.Path().string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"LANG", "C.UTF-8"}};
        for (const auto& variable : route.environment) {
            const auto equals = variable.find('=');
            environment[variable.substr(0, equals)] = expand(variable.substr(equals + 1));
        }
        test::Child::Options options;
        options.workingDirectory = work_.Path();
        options.environment = test::SanitizerEnvironment();
        for (const auto& [name, value] : environment)
            options.environment->push_back(name + "=" + value);
        auto child = std::make_unique<test::Child>(argv, output_ / "output.txt", options);
        EXPECT_EQ(child->Error(), "");
        return child;
    }

    fs::path Marker(const std::string& kind) const {
        const fs::path directory = kind == "platforms" ? plants_ / kind : plants_ / "qt" / kind;
        return directory / "libplanted.so.loaded";
    }

    std::vector<std::string> LoadedPlugins() const {
        std::vector<std::string> loaded;
        for (const char* kind : kKinds)
            if (fs::exists(Marker(kind))) loaded.push_back(kind + (": " + ReadFile(Marker(kind))));
        return loaded;
    }

    // Whether a process has the font configuration FIFO open for reading right now.
    bool FontConfigIsRead() const {
        const int fd = ::open((plants_ / "fonts.conf").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // Let the reader go on: an empty configuration ends at once.
        ::close(fd);
        return true;
    }

    std::unique_ptr<test::TestHost> network_;
    // Installed where only root can change it, and a program holding the capability finds its
    // libraries (packaging/program_install.cmake).
    test::TempDir prefix_{test::kRootOnlyParent};
    test::TempDir plants_, work_, runtime_, output_;
    fs::path program_, plain_;
};

class RouteWithoutCapability : public InstalledProgram,
                               public testing::WithParamInterface<Route> {};

// The check that the routes are real: the same program without the capability (so not in
// secure-execution mode) loads the planted plugin each way.
TEST_P(RouteWithoutCapability, LoadsThePlantedPlugin) {
    auto child = Start(plain_, GetParam());
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(Marker(GetParam().loads)); }, 10s))
        << child->Output();
}

INSTANTIATE_TEST_SUITE_P(Environment, RouteWithoutCapability, testing::ValuesIn(kEnvironmentRoutes),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Options, RouteWithoutCapability, testing::ValuesIn(kOptionRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstalledProgram, WithoutCapabilityFontconfigReadsTheUsersFile) {
    auto child = Start(plain_, {"fontconfig_file", {"FONTCONFIG_FILE=@/fonts.conf"}, {}, ""});
    EXPECT_TRUE(test::WaitUntil([&] { return FontConfigIsRead(); }, 10s)) << child->Output();
}

// Every variable at once, on the capable program: it starts, probes over raw sockets it opened
// with the capability, holds no capability any more, and loads nothing planted. (The platform
// it runs on stays the system's offscreen; the planted platform has a test of its own.)
TEST_F(InstalledProgram, WithCapabilityLoadsNothingPlantedAndHoldsNoCapability) {
    Route everything{"everything", {"FONTCONFIG_FILE=@/fonts.conf"}, {}, ""};
    for (const Route& route : kEnvironmentRoutes)
        for (const std::string& variable : route.environment)
            if (variable.rfind("QT_QPA_PLATFORM=", 0) != 0)
                everything.environment.push_back(variable);
    auto child = Start(program_, everything);

    const fs::path proc = "/proc/" + std::to_string(child->Pid());
    // Running, with its raw socket (owned by nobody) open in the user's network.
    const auto hasRawSocket = [&] {
        const auto sockets = test::ReadSocketTable(proc / "net/raw");
        return std::any_of(sockets.begin(), sockets.end(),
                           [](const test::ListedSocket& s) { return s.uid == kNobody; });
    };
    ASSERT_TRUE(test::WaitUntil(hasRawSocket, 10s)) << child->Output();
    // Long enough for the window, its style, theme, input method and fonts to be set up.
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(FontConfigIsRead()) << "FONTCONFIG_FILE was honoured";
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(child->WaitFor(0ms)) << "ended early: " << child->Output();
    const std::string status = ReadFile(proc / "status");
    for (const char* set : {"CapEff:\t0000000000000000", "CapPrm:\t0000000000000000",
                            "CapInh:\t0000000000000000", "CapAmb:\t0000000000000000"})
        EXPECT_NE(status.find(set), std::string::npos) << status;
    EXPECT_EQ(LoadedPlugins(), std::vector<std::string>{});

    child->Signal(SIGTERM);
    ASSERT_TRUE(child->WaitFor(10s));
    EXPECT_EQ(child->Status(), 0) << child->Output();
    EXPECT_EQ(LoadedPlugins(), std::vector<std::string>{});
}

// Asked for the planted platform by name, the capable program finds no platform of that name
// where it looks (only the system's own), and ends without loading anything planted.
TEST_F(InstalledProgram, WithCapabilityThePlantedPlatformIsNotFound) {
    auto child = Start(program_, kEnvironmentRoutes[std::size(kEnvironmentRoutes) - 1]);
    ASSERT_TRUE(child->WaitFor(10s));
    EXPECT_NE(child->Status(), 0);
    EXPECT_NE(child->Output().find("\"planted\""), std::string::npos) << child->Output();
    EXPECT_EQ(LoadedPlugins(), std::vector<std::string>{});
}

class OptionWithCapability : public InstalledProgram, public testing::WithParamInterface<Route> {};

TEST_P(OptionWithCapability, IsRefusedAsAUsageError) {
    auto child = Start(program_, GetParam());
    ASSERT_TRUE(child->WaitFor(10s));
    EXPECT_EQ(child->Status(), 2) << child->Output();
    EXPECT_NE(child->Output().find("'" + GetParam().options.front() + "' is refused"),
              std::string::npos)
        << child->Output();
    EXPECT_EQ(LoadedPlugins(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Options, OptionWithCapability, testing::ValuesIn(kOptionRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// The files a process maps.
std::set<fs::path> MappedFiles(pid_t pid) {
    std::set<fs::path> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find('/'); slash != std::string::npos)
            files.insert(line.substr(slash));
    return files;
}

// The capable program runs the shared libraries installed beside its window module, found from
// where it lies although it holds a capability, and loads the module from there: nothing of the
// build tree.
TEST_F(InstalledProgram, WithCapabilityRunsItsLibrariesAndWindowFromThePrefix) {
    auto child = Start(program_, {"none", {}, {}, ""});
    const fs::path modules = prefix_ / QUORVEX_INSTALL_MODULEDIR;
    std::set<fs::path> mapped;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            mapped = MappedFiles(child->Pid());
            return mapped.count(modules / "quorvex-gui.so") != 0;
        },
        10s))
        << child->Output();
    for (const char* library : {"libquorvex-core.so", "libquorvex-i18n.so"})
        EXPECT_EQ(mapped.count(modules / library), 1u) << library;
    for (const fs::path& file : mapped)
        EXPECT_NE(file.string().rfind(QUORVEX_BUILD_DIR "/", 0), 0u) << file;
    ASSERT_FALSE(child->WaitFor(0ms)) << "ended early: " << child->Output();
}

// Ways the user running the capable program could have come to change its window module: own
// it, write to it, own a directory above it. In each a loadable module (a planted plugin) takes
// its place; the program refuses it before opening it, says why and ends.
struct Swap {
    enum class Part { Module, ModuleDirectory, Prefix };
    const char* name;
    Part part;           // what changes hands
    bool groupWritable;  // made writable by its group; else given to the user
    const char* why;     // what the refusal says of the part
};

const Swap kSwaps[] = {
    {"module_of_the_user", Swap::Part::Module, false, " belongs to uid 65534, not to root"},
    {"module_writable_by_group", Swap::Part::Module, true,
     " may be changed by its group or others (mode 0664)"},
    {"module_directory_of_the_user", Swap::Part::ModuleDirectory, false,
     " belongs to uid 65534, not to root"},
    {"prefix_of_the_user", Swap::Part::Prefix, false, " belongs to uid 65534, not to root"},
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class SwappedModule : public InstalledProgram, public testing::WithParamInterface<Swap> {};

TEST_P(SwappedModule, IsRefusedByTheCapableProgram) {
    const fs::path modules = prefix_ / QUORVEX_INSTALL_MODULEDIR;
    const fs::path module = modules / "quorvex-gui.so";
    fs::copy_file(plants_ / "qt/styles/libplanted.so", module,
                  fs::copy_options::overwrite_existing);
    fs::permissions(module, fs::perms(0644));  // as installed
    const fs::path part = GetParam().part == Swap::Part::Module            ? module
                          : GetParam().part == Swap::Part::ModuleDirectory ? modules
                                                                           : prefix_.Path();
    if (GetParam().groupWritable)
        fs::permissions(part, fs::perms::group_write, fs::perm_options::add);
    else
        ASSERT_EQ(::chown(part.c_str(), kNobody, kNobody), 0) << part;

    auto child = Start(program_, {"none", {}, {}, ""});
    ASSERT_TRUE(child->WaitFor(10s));
    EXPECT_EQ(child->Status(), 1) << child->Output();
    EXPECT_NE(child->Output().find("cannot load its window: " + module.string() + ": " +
                                   part.string() + GetParam().why),
              std::string::npos)
        << child->Output();
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedModule, testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex
