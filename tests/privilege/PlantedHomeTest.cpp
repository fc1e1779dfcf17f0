// The installed program, with the file capability, against files an unprivileged user (nobody)
// planted in their home and XDG directories for the libraries under the window to parse:
// fontconfig's configuration (a FIFO where the first is looked for; one that names a font
// directory and a cache directory of the user's), fonts, Qt's logging rules and settings files,
// icon and cursor themes, X resource files, a compose table, theme settings; on X also a cursor
// theme that the display's resources name, "../" and all. strace records every call of the
// program's that names a file. Without the capability the libraries read them; with it, no call
// reaches a planted file while the program holds its raw sockets, and the FIFO holds nothing up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "probe/IcmpSocket.h"
#include "tests/privilege/InstalledProgram.h"
#include "tests/support/Require.h"
#include "tests/support/Wait.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kNobody;
using test::ReadFile;

// One call the trace recorded (an interrupted call joined with its end).
struct Call {
    pid_t pid;
    double time;  // seconds
    std::string text;
    bool failed;  // returned -1: reached nothing
};

std::vector<Call> ReadTrace(const fs::path& trace) {
    std::vector<Call> calls;
    std::map<pid_t, Call> interrupted;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Call call{};
        fields >> call.pid >> call.time >> std::ws;
        std::getline(fields, call.text);
        if (!fields && call.text.empty()) continue;
        static const std::string kUnfinished = " <unfinished ...>";
        if (call.text.size() >= kUnfinished.size() &&
            call.text.compare(call.text.size() - kUnfinished.size(), kUnfinished.size(),
                              kUnfinished) == 0) {
            call.text.resize(call.text.size() - kUnfinished.size());
            interrupted[call.pid] = call;
            continue;
        }
        if (call.text.rfind("<... ", 0) == 0) {
            const auto resumed = call.text.find(" resumed>");
            const auto started = interrupted.find(call.pid);
            if (resumed == std::string::npos || started == interrupted.end()) continue;
            call.text = started->second.text + call.text.substr(resumed + 9);
            call.time = started->second.time;
            interrupted.erase(started);
        }
        const auto result = call.text.rfind(") = ");
        call.failed = result != std::string::npos && call.text.compare(result + 4, 2, "-1") == 0;
        calls.push_back(call);
    }
    // Still waiting when the trace ended (a FIFO nobody wrote to): whatever they reach, counts.
    for (const auto& [pid, call] : interrupted) calls.push_back(call);
    return calls;
}

// The program's first raw socket of either family that opened: from there on it holds sockets
// worth stealing.
std::vector<Call>::const_iterator FirstRawSocket(const std::vector<Call>& calls, pid_t pid) {
    return std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.pid == pid && call.text.rfind("socket(AF_INET", 0) == 0 &&
               call.text.find("SOCK_RAW") != std::string::npos && !call.failed;
    });
}

// Whether the program opened a raw IPv6 socket (the list's ::1 and its name need one).
bool OpensRawIpv6Socket(const std::vector<Call>& calls, pid_t pid) {
    return std::any_of(calls.begin(), calls.end(), [&](const Call& call) {
        return call.pid == pid && call.text.rfind("socket(AF_INET6, SOCK_RAW", 0) == 0 &&
               !call.failed;
    });
}

// Whether `call` names `path`, also at the end of a longer path ("/usr/share/icons/../..").
bool Mentions(const Call& call, const fs::path& path) {
    return call.text.find(path.string() + '"') != std::string::npos;
}

// The process the trace saw start `program`; 0 while it has not.
pid_t ProgramIn(const fs::path& trace, const fs::path& program) {
    for (const Call& call : ReadTrace(trace))
        if (call.text.rfind("execve(\"" + program.string() + "\"", 0) == 0 && !call.failed)
            return call.pid;
    return 0;
}

// A virtual X display (Xvfb), as a user's session has one: its resources (the RESOURCE_MANAGER
// property, which xrdb sets from the user's files) are the user's to set.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& output)
        : xvfb_({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-ac"}, output) {
        // -displayfd 1: its number, on a line of its own, once it accepts clients.
        test::WaitUntil(
            [&] {
                std::istringstream lines(xvfb_.Output());
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && std::all_of(line.begin(), line.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; }))
                        name_ = ":" + line;
                return !name_.empty() || xvfb_.WaitFor(0ms);
            },
            10s);
    }
    ~VirtualDisplay() {
        xvfb_.Signal(SIGTERM);
        xvfb_.WaitFor(5s);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when it did not start.
    const std::string& Name() const { return name_; }
    std::string Output() const { return xvfb_.Output(); }

private:
    test::Child xvfb_;
    std::string name_;
};

struct Platform {
    const char* name;
    const char* qpa;  // QT_QPA_PLATFORM
    bool x11;         // runs on a virtual X display
    // Planted files, relative to the plants, that the program without the capability reaches.
    std::vector<const char*> readWithoutCapability;
};

void PrintTo(const Platform& p, std::ostream* os) { *os << p.name; }

const std::vector<const char*> kFontconfigReads = {
    "home/.config/fontconfig/conf.d/99-planted.conf",
    "home/.config/fontconfig/fonts.conf",  // the FIFO
    "home/.fonts.conf",
    "home/planted-fonts/planted.ttf",
    "home/.local/share/fonts/local.ttf",
    "home/.config/QtProject/qtlogging.ini",
};

std::vector<const char*> With(std::vector<const char*> reads, std::vector<const char*> more) {
    reads.insert(reads.end(), more.begin(), more.end());
    return reads;
}

const Platform kPlatforms[] = {
    {"Offscreen", "offscreen", false, kFontconfigReads},
    {"X11", "xcb", true,
     With(kFontconfigReads, {"home/.Xenvironment", "cursor-theme/cursors/left_ptr"})},
};

class PlantedHome : public test::InstalledProgram, public testing::WithParamInterface<Platform> {
protected:
    void SetUp() override {
        test::InstalledProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!test::RunQuietly("command -v strace"))
            QV_SKIP_OR_FAIL("needs strace (package strace)");
        Plant();
        if (GetParam().x11) {
            if (!test::RunQuietly("command -v Xvfb") || !test::RunQuietly("command -v xprop"))
                QV_SKIP_OR_FAIL("needs Xvfb and xprop (packages xvfb, x11-utils)");
            display_.emplace(output_ / "xvfb.txt");
            ASSERT_NE(display_->Name(), "") << display_->Output();
            const std::string theme = "../../.." + (plants_ / "cursor-theme").string();
            ASSERT_TRUE(test::RunQuietly("xprop -display " + display_->Name() +
                                         " -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                                         "'Xcursor.theme: " +
                                         theme + "'"));
        }
    }

    // strace leaves a program it traced running when it is killed itself (the test failed while
    // the program hung): that program goes too.
    void TearDown() override {
        for (const auto& [trace, program] : traced_) {
            const pid_t pid = ProgramIn(trace, program);
            std::error_code error;
            if (pid != 0 &&
                fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program)
                ::kill(pid, SIGKILL);
        }
    }

    // Starts `program` with the user's variables, under strace recording to `trace`.
    std::unique_ptr<test::Child> StartTraced(const fs::path& program, const fs::path& trace) {
        traced_.emplace_back(trace, program);
        return Start(program, Environment(), {}, trace);
    }

    void Plant() {
        const fs::path home = plants_ / "home";
        const std::string fonts = (home / "planted-fonts").string();
        const std::string cache = (home / "planted-cache").string();
        const std::map<std::string, std::string> files = {
            {"home/.fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts +
                                     "</dir><cachedir>" + cache + "</cachedir></fontconfig>\n"},
            {"home/.config/fontconfig/conf.d/99-planted.conf",
             "<?xml version=\"1.0\"?>\n<fontconfig/>\n"},
            {"home/.config/QtProject/qtlogging.ini", "[Rules]\nplanted.debug=true\n"},
            {"home/.config/QtProject.conf", "[General]\n"},
            {"home/.config/Trolltech.conf", "[Qt]\nstyle=planted\n"},
            {"home/.config/kdeglobals", "[General]\nwidgetStyle=planted\n"},
            {"home/.config/gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=planted\n"},
            {"home/.gtkrc-2.0", "gtk-theme-name=\"planted\"\n"},
            {"home/.icons/default/index.theme", "[Icon Theme]\nInherits=planted\n"},
            {"home/.icons/default/cursors/left_ptr", "planted cursor"},
            {"home/.local/share/icons/default/index.theme", "[Icon Theme]\nInherits=planted\n"},
            {"home/.local/share/icons/default/cursors/left_ptr", "planted cursor"},
            {"home/.local/share/icons/hicolor/index.theme", "[Icon Theme]\nDirectories=\n"},
            {"home/.Xdefaults", "Xft.dpi: 96\n"},
            {"home/.Xresources", "Xft.dpi: 96\n"},
            {"home/.Xenvironment", "Xft.dpi: 96\n"},
            {"home/.XCompose", "include \"%L\"\n"},
            {"cursor-theme/index.theme", "[Icon Theme]\nInherits=planted\n"},
            {"cursor-theme/cursors/left_ptr", "planted cursor"},
        };
        for (const auto& [name, text] : files) {
            fs::create_directories((plants_ / name).parent_path());
            std::ofstream(plants_ / name) << text;
        }
        fs::create_directories(cache);
        fs::create_directories(fonts);
        fs::create_directories(home / ".local/share/fonts");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts + "/planted.ttf");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                      home / ".local/share/fonts/local.ttf");
        ASSERT_EQ(::mkfifo((home / ".config/fontconfig/fonts.conf").c_str(), 0644), 0);
        for (const auto& entry : fs::recursive_directory_iterator(plants_.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }

    // The user's variables: their home, their config directory named (a variable the program
    // keeps), and the file Xlib reads resources from; the display on X.
    std::vector<std::string> Environment() const {
        std::vector<std::string> environment = {
            "HOME=@/home", "XDG_CONFIG_HOME=@/home/.config", "XENVIRONMENT=@/home/.Xenvironment",
            "XCOMPOSEFILE=@/home/.XCompose", std::string("QT_QPA_PLATFORM=") + GetParam().qpa};
        if (display_) environment.push_back("DISPLAY=" + display_->Name());
        return environment;
    }

    // Sends `signal` to the program `trace` saw start and waits for the trace to end.
    void End(test::Child& child, const fs::path& trace, const fs::path& program, int signal) {
        const pid_t pid = ProgramIn(trace, program);
        ASSERT_NE(pid, 0);
        ::kill(pid, signal);
        ASSERT_TRUE(child.WaitFor(20s)) << child.Output();
    }

    fs::path Fifo() const { return plants_ / "home/.config/fontconfig/fonts.conf"; }

    std::optional<VirtualDisplay> display_;
    std::vector<std::pair<fs::path, fs::path>> traced_;  // trace, program
};

// The check that the routes are real: without the capability, fontconfig opens the FIFO, reads
// the configuration that follows it, opens the fonts it and the user's font directory hold and
// writes its cache where the user said; Qt reads the logging rules; on X, Xlib reads the
// resource file, and libXcursor opens the cursor the display's resources name.
TEST_P(PlantedHome, WithoutCapabilityTheLibrariesReadThem) {
    const fs::path trace = output_ / "trace.txt";
    auto child = StartTraced(plain_, trace);
    std::vector<std::string> unread;
    const bool read = test::WaitUntil(
        [&] {
            IsReadingFifo(Fifo());  // lets fontconfig go on each time it opens it
            const std::vector<Call> calls = ReadTrace(trace);
            unread.clear();
            for (const char* planted : GetParam().readWithoutCapability)
                if (std::none_of(calls.begin(), calls.end(), [&](const Call& call) {
                        return !call.failed && Mentions(call, plants_ / planted);
                    }))
                    unread.emplace_back(planted);
            if (fs::is_empty(plants_ / "home/planted-cache")) unread.emplace_back("cache written");
            return unread.empty();
        },
        30s);
    EXPECT_TRUE(read) << testing::PrintToString(unread) << "\n" << child->Output();
    // It shows why it cannot probe (no capability, no unprivileged ICMP) in a message box.
    End(*child, trace, plain_, SIGKILL);
}

// With the capability, the window comes up (it answers a second start) with the FIFO in place,
// fontconfig reads the system's configuration, and no call of the program reaches a planted
// file after its first raw socket opened.
TEST_P(PlantedHome, WithCapabilityNothingPlantedIsReachedAndTheWindowStarts) {
    const fs::path trace = output_ / "trace.txt";
    auto first = StartTraced(program_, trace);
    const fs::path guardSocket =
        runtime_ / ("mutex_for_readcount-" + std::to_string(kNobody) + ".socket");
    // Taken: a second start now asks this one to come to the front.
    ASSERT_TRUE(
        test::WaitUntil([&] { return fs::exists(guardSocket) || first->WaitFor(0ms); }, 30s));
    ASSERT_TRUE(fs::exists(guardSocket)) << first->Output();
    auto second = Start(program_, Environment());
    if (second->WaitFor(30s))
        EXPECT_EQ(second->Status(), 0) << second->Output();
    else
        ADD_FAILURE() << "the window does not answer; " << first->Output();

    const pid_t pid = ProgramIn(trace, program_);
    ASSERT_NE(pid, 0);
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    EXPECT_NE(status.find("CapEff:\t0000000000000000"), std::string::npos) << status;
    End(*first, trace, program_, SIGTERM);  // the window closes on it
    EXPECT_EQ(first->Status(), 0) << first->Output();

    const std::vector<Call> calls = ReadTrace(trace);
    const auto raw = FirstRawSocket(calls, pid);
    ASSERT_NE(raw, calls.end()) << "no raw socket: the capability did not come with the program";
    EXPECT_TRUE(OpensRawIpv6Socket(calls, pid));
    std::vector<std::string> reached;
    bool systemFontsRead = false;
    for (const Call& call : calls) {
        if (call.time < raw->time || call.failed) continue;
        systemFontsRead = systemFontsRead || Mentions(call, "/etc/fonts/fonts.conf");
        if (call.text.find(plants_.Path().string() + '/') != std::string::npos)
            reached.push_back(call.text);
    }
    EXPECT_TRUE(systemFontsRead) << "fontconfig never ran: the check would see nothing";
    EXPECT_EQ(reached, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlantedHome, testing::ValuesIn(kPlatforms),
                         [](const auto& info) { return std::string(info.param.name); });

// The terminal view holds its raw sockets for its whole run too: QtCore, which it loads, reads
// no logging rules, and nothing else, of the user's.
class PlantedHomeText : public PlantedHome {};

TEST_P(PlantedHomeText, WithCapabilityNothingPlantedIsReached) {
    const fs::path trace = output_ / "trace.txt";
    traced_.emplace_back(trace, program_);
    auto view = Start(program_, Environment(), {"--text", "--duration", "1"}, trace);
    ASSERT_TRUE(view->WaitFor(30s)) << view->Output();
    const std::vector<Call> calls = ReadTrace(trace);
    const pid_t pid = ProgramIn(trace, program_);
    const auto raw = FirstRawSocket(calls, pid);
    ASSERT_NE(raw, calls.end()) << "no raw socket: the capability did not come with the program";
    EXPECT_TRUE(OpensRawIpv6Socket(calls, pid));
    std::vector<std::string> reached;
    for (const Call& call : calls)
        if (call.time >= raw->time && !call.failed &&
            call.text.find(plants_.Path().string() + '/') != std::string::npos)
            reached.push_back(call.text);
    EXPECT_EQ(reached, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Offscreen, PlantedHomeText, testing::Values(kPlatforms[0]),
                         [](const auto& info) { return std::string(info.param.name); });

using HiddenHome = test::InstalledProgram;

// The window hides the user's home from its libraries, not from its single-instance lock:
// without a runtime directory the lock lies in the real ~/.cache/quorvex, where a second start
// finds the first.
TEST_F(HiddenHome, WithCapabilityTheLockStillLiesInTheUsersCache) {
    const std::vector<std::string> noRuntimeDirectory = {"XDG_RUNTIME_DIR="};
    auto first = Start(program_, noRuntimeDirectory);
    const fs::path guardSocket =
        work_ / ".cache/quorvex" / ("mutex_for_readcount-" + std::to_string(kNobody) + ".socket");
    ASSERT_TRUE(
        test::WaitUntil([&] { return fs::exists(guardSocket) || first->WaitFor(0ms); }, 30s))
        << first->Output();
    ASSERT_TRUE(fs::exists(guardSocket)) << first->Output();
    auto second = Start(program_, noRuntimeDirectory);
    ASSERT_TRUE(second->WaitFor(30s)) << "a second window runs beside the first";
    EXPECT_EQ(second->Status(), 0) << second->Output();
    first->Signal(SIGTERM);
    ASSERT_TRUE(first->WaitFor(20s));
    EXPECT_EQ(first->Status(), 0) << first->Output();
}

using CapableNotify = test::InstalledProgram;

// Messages on the session bus come from every program of the user: the capable window, which
// keeps its raw sockets, takes none. With --notify it says once why, never connects to the bus
// its environment names, and runs as ever.
TEST_F(CapableNotify, WithCapabilityNoBusIsReachedAndStderrSaysWhy) {
    const fs::path busPath = work_ / "bus";
    const UniqueFd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", busPath.c_str());
    ASSERT_EQ(::bind(bus.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus.get(), 8), 0);
    ASSERT_EQ(::chmod(busPath.c_str(), 0777), 0);

    auto window =
        Start(program_, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + busPath.string()}, {"--notify"});
    const std::string saying =
        "desktop notifications are off: Quorvex started with raised "
        "privileges";
    ASSERT_TRUE(test::WaitUntil(
        [&] { return window->Output().find(saying) != std::string::npos || window->WaitFor(0ms); },
        30s))
        << window->Output();
    ASSERT_FALSE(window->WaitFor(0ms)) << window->Output();
    // Up and running: a second start is answered.
    auto second = Start(program_, {});
    ASSERT_TRUE(second->WaitFor(30s)) << "the window does not answer; " << window->Output();
    EXPECT_EQ(second->Status(), 0) << second->Output();
    window->Signal(SIGTERM);
    ASSERT_TRUE(window->WaitFor(20s));
    EXPECT_EQ(window->Status(), 0) << window->Output();
    EXPECT_EQ(::accept(bus.get(), nullptr, nullptr), -1) << "the capable window reached the bus";
    const std::string output = window->Output();
    EXPECT_EQ(output.find(saying), output.rfind(saying)) << output;
}

}  // namespace
}  // namespace quorvex
