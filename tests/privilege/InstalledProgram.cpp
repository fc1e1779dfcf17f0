/*
 * Installs the build as users get it and runs it as nobody for the privilege tests. SetUp installs
 * into a root-only prefix and checks that the installed binary carries cap_net_raw while a plain
 * copy does not. It then gives the planted files, the work and runtime directories and a target
 * list to nobody. Start needs SetUp's network and directories: it builds a command that enters the
 * client namespace, can wrap the run in strace, drops to nobody through setpriv, and merges caller
 * variables over fixed defaults. IsReadingFifo probes a FIFO without blocking.
 */
#include "tests/privilege/InstalledProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/Require.h"

namespace quorvex::test {

namespace fs = std::filesystem;

// If the file cannot be opened, nothing is inserted and the result is an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void InstalledProgram::SetUp() {
    QV_REQUIRE_NETWORK_PRIVILEGES();
    std::string why;
    network_ = TestHost::Create(&why, {.clientNamespace = true});
    // A null host means the namespaces could not be made, and why holds the reason.
    if (!network_) QV_SKIP_OR_FAIL(why);

    // Installed as users install it: the capability comes with it.
    for (const TempDir* dir : {&prefix_, &plants_, &work_})
        fs::permissions(dir->Path(), fs::perms(0755));
    ASSERT_TRUE(
        RunQuietly("cmake --install " QUORVEX_BUILD_DIR " --prefix " + prefix_.Path().string()));
    program_ = prefix_ / "bin/quorvex";
    ASSERT_TRUE(RunQuietly("getcap " + program_.string() + " | grep -q cap_net_raw"));
    plain_ = prefix_ / "bin/quorvex-without-capability";
    fs::copy_file(program_, plain_);
    // The assertion makes sure plain_ is the same binary without the capability, so the routes it
    // takes can be compared.
    ASSERT_FALSE(RunQuietly("getcap " + plain_.string() + " | grep -q cap_net_raw"));

    // What the user planted, in directories the user owns.
    fs::copy(QUORVEX_PLANTED_DIR, plants_.Path(), fs::copy_options::recursive);
    // A reader that opens this FIFO blocks until some writer opens it; IsReadingFifo is what lets
    // that reader go on.
    ASSERT_EQ(::mkfifo((plants_ / "fonts.conf").c_str(), 0644), 0);
    // lchown changes the owner of the symlinks themselves, not of what they point to.
    for (const auto& entry : fs::recursive_directory_iterator(plants_.Path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    for (const TempDir* dir : {&plants_, &work_, &runtime_})
        ASSERT_EQ(::chown(dir->Path().c_str(), kNobody, kNobody), 0);
    // An IPv4 and an IPv6 address and a name (from /etc/hosts): raw sockets of both families are
    // open while whatever the user planted is checked.
    work_.Write("config.ini", "127.0.0.1\n::1\nlocalhost\n");
    ASSERT_EQ(::chown((work_ / "config.ini").c_str(), kNobody, kNobody), 0);
}

std::unique_ptr<Child> InstalledProgram::Start(const fs::path& program,
                                               const std::vector<std::string>& environment,
                                               const std::vector<std::string>& options,
                                               const fs::path& trace) {
    const std::string plants = plants_.Path().string();
    const auto expand = [&](std::string text) {
        // Every @ is replaced; with plants at /tmp/p, "@/qt" becomes "/tmp/p/qt".
        for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, plants);
        return text;
    };
    // ip netns exec runs as root, so strace also starts as root, and setpriv drops to nobody only
    // just before the program's exec.
    std::vector<std::string> argv = {"ip", "netns", "exec", network_->ClientName()};
    if (!trace.empty()) {
        // Traced by root, the program still gains its capability at exec.
        for (const char* word : {"strace", "-f", "-qq", "-ttt", "-e", "trace=%file,socket", "-o"})
            argv.emplace_back(word);
        argv.push_back(trace.string());
    }
    for (const std::string& word :
         {std::string("setpriv"), "--reuid=" + std::to_string(kNobody),
          "--regid=" + std::to_string(kNobody), std::string("--clear-groups"), std::string("--"),
          program.string()})
        argv.push_back(word);
    for (const auto& option : options) argv.push_back(expand(option));
    // A caller variable with the same name, such as HOME=@/home, replaces the default here.
    std::map<std::string, std::string> variables = {{"PATH", "/usr/bin:/bin"},
                                                    {"HOME", work_.Path().string()},
                                                    {"XDG_RUNTIME_DIR", runtime_.Path().string()},
                                                    {"QT_QPA_PLATFORM", "offscreen"},
                                                    {"LANG", "C.UTF-8"}};
    for (const auto& variable : environment) {
        const auto equals = variable.find('=');
        variables[variable.substr(0, equals)] = expand(variable.substr(equals + 1));
    }
    Child::Options childOptions;
    childOptions.workingDirectory = work_.Path();
    // The sanitizer settings come first, and the map's variables are appended after them in name
    // order.
    childOptions.environment = SanitizerEnvironment();
    // LeakSanitizer stops the world with ptrace, which a traced program cannot: under strace
    // it aborts the program at exit instead of checking it.
    if (!trace.empty())
        for (std::string& setting : *childOptions.environment)
            if (setting.rfind("ASAN_OPTIONS=", 0) == 0) setting += ":detect_leaks=0";
    for (const auto& [name, value] : variables)
        childOptions.environment->push_back(name + "=" + value);
    auto child = std::make_unique<Child>(
        argv, output_ / ("output-" + std::to_string(++starts_) + ".txt"), childOptions);
    // This is EXPECT, not ASSERT, so the child is still returned and can be inspected.
    EXPECT_EQ(child->Error(), "");
    return child;
}

bool InstalledProgram::IsReadingFifo(const fs::path& fifo) {
    // With O_NONBLOCK, a write-only open of a FIFO fails while no reader has it open. When it
    // succeeds, closing at once hands that reader end-of-file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace quorvex::test
