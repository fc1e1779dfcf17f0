// The installed program, with the file capability the install grants, started by an
// unprivileged user (nobody) who planted Qt plugins and set every variable and option that
// makes a Qt program load them. Run without the capability, each route really loads its
// plugin; run with it, nothing planted is loaded, the running process holds no capability, and
// the plugin-loading options are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/privilege/InstalledProgram.h"
#include "tests/support/ProcessState.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kNobody;
using test::ReadFile;

// The planted plugins, one per plugin type, named by the directory Qt looks for it in.
const char* const kKinds[] = {"styles", "platformthemes", "generic", "platforminputcontexts",
                              "platforms"};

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

class InstalledProgram : public test::InstalledProgram {
protected:
    std::unique_ptr<test::Child> Start(const fs::path& program, const Route& route) {
        return test::InstalledProgram::Start(program, route.environment, route.options);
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
    bool FontConfigIsRead() const { return IsReadingFifo(plants_ / "fonts.conf"); }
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
    // Running, with its raw sockets (owned by nobody) open in the user's network: IPv4 and
    // IPv6 ones, for the list's addresses of each family and its name.
    const auto hasRawSockets = [&] {
        for (const char* table : {"net/raw", "net/raw6"}) {
            const auto sockets = test::ReadSocketTable(proc / table);
            if (std::none_of(sockets.begin(), sockets.end(),
                             [](const test::ListedSocket& s) { return s.uid == kNobody; }))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(test::WaitUntil(hasRawSockets, 10s)) << child->Output();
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

}  // namespace
}  // namespace quorvex
