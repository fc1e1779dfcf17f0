// The service's command line run as its unit runs it, without systemd (which is not this
// machine's init here): the unit and its defaults file as `cmake --install` puts them, read for
// the ExecStart line and the user, capabilities and umask the unit gives; setpriv gives the same
// to the installed program (an unused uid of the dynamic users' range, the unit's ambient and
// bounding capabilities, no new privileges) in a client network namespace whose ICMP datagram
// sockets are closed or open, with a target list of a namespace test host in a temporary
// directory. The service must open its sockets, serve the host's replies on the unit's listen
// address, hold no capability once started, and end with status 0 on SIGTERM; without the unit's
// capabilities it must not start.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/HttpClient.h"
#include "tests/support/Require.h"
#include "tests/support/Responder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The NAME=value settings of a unit file's [Service] section, or of an environment file (no
// section); a key given twice keeps both values, in order.
std::multimap<std::string, std::string> Settings(const fs::path& file, bool serviceSection) {
    std::multimap<std::string, std::string> settings;
    std::istringstream in(ReadText(file));
    bool inSection = !serviceSection;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            inSection = !serviceSection || line == "[Service]";
            continue;
        }
        const auto equals = line.find('=');
        if (inSection && equals != std::string::npos)
            settings.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return settings;
}

std::string Only(const std::multimap<std::string, std::string>& settings, const std::string& key) {
    const auto [first, last] = settings.equal_range(key);
    if (first == last || std::next(first) != last) {
        ADD_FAILURE() << "the unit should set " << key << " once";
        return {};
    }
    return first->second;
}

// setpriv's form of the unit's capability list: "CAP_NET_RAW CAP_X" -> "-all,+net_raw,+x".
std::string SetprivCapabilities(const std::string& unitList) {
    std::string result = "-all";
    for (std::string name : Words(unitList)) {
        EXPECT_EQ(name.rfind("CAP_", 0), 0u) << name;
        name = name.substr(4);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result += ",+" + name;
    }
    return result;
}

// A uid (and gid) of systemd's dynamic users' range that no user or group has here.
uid_t UnusedDynamicId() {
    for (uid_t id = 65519; id >= 61184; --id)
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
    return 0;
}

// The capability sets of process `pid` ("CapEff", ...), as /proc shows them in hex.
std::string CapabilitySet(pid_t pid, const std::string& name) {
    std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return Words(line.substr(name.size() + 1)).at(0);
    return "missing";
}

// quorvex_replies_total of `target` in a scrape's text; 0 when it is not there.
long RecordedReplies(const std::string& text, const std::string& target) {
    const std::string series = "\nquorvex_replies_total{target=\"" + target + "\"} ";
    const auto at = text.find(series);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + series.size());
}

struct ServiceCase {
    const char* name;
    bool datagramSocketsOpen;  // the client namespace's ping_group_range holds every group
    bool fileCapability;     // the program with cap_net_raw=ep, as the package's postinst grants it
    bool ambient;            // the unit's ambient (and inheritable) capabilities, else none
    bool bounding;           // the unit's bounding set, else an empty one
    const char* socketKind;  // what the metrics report; nullptr: the service cannot start
    int status;              // without a socket kind: how it ends
    const char* saying;      // and what it says
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

const ServiceCase kCases[] = {
    // Debian 12's default: the package's postinst grants the file capability, and the unit's
    // ambient one is what opens the raw sockets under NoNewPrivileges.
    {"closed_installed_program", false, true, true, true, "raw", 0, ""},
    // An install that could not grant the file capability: the unit alone suffices.
    {"closed_program_without_file_capability", false, false, true, true, "raw", 0, ""},
    // Every group may open datagram sockets: the service uses them, and drops the capability.
    {"open_program_without_file_capability", true, false, true, true, "datagram", 0, ""},
    {"open_installed_program", true, true, true, true, "datagram", 0, ""},
    // Why the unit grants the capability: under NoNewPrivileges the file capability gives
    // nothing at exec, and no ICMP socket opens.
    {"closed_without_the_ambient_capability", false, true, false, true, nullptr, 1,
     "ping_group_range"},
    // Why its bounding set keeps it: a program whose file capability the bounding set takes away
    // is not run at all (systemd would report 203/EXEC); nor is there an ambient capability
    // outside the bounding set.
    {"closed_without_the_bounding_capability", false, true, false, false, nullptr, 126,
     "Operation not permitted"},
};

class ServiceUnitRun : public testing::TestWithParam<ServiceCase> {
protected:
    static void SetUpTestSuite() {
        if (!WhyNoNetworkPrivileges().empty()) return;
        prefix_ = new TempDir(kRootOnlyParent);
        fs::permissions(prefix_->Path(), fs::perms(0755));
        installed_ = RunQuietly("cmake --install " QUORVEX_BUILD_DIR " --prefix " +
                                prefix_->Path().string());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }

    static TempDir* prefix_;
    static bool installed_;
};

TempDir* ServiceUnitRun::prefix_ = nullptr;
bool ServiceUnitRun::installed_ = false;

TEST_P(ServiceUnitRun, ServesTheHostsRepliesWithoutCapabilitiesAndEndsOnSigterm) {
    const ServiceCase& c = GetParam();
    QV_REQUIRE_NETWORK_PRIVILEGES();
    ASSERT_TRUE(installed_) << "cmake --install into " << prefix_->Path();
    const fs::path program = *prefix_ / "bin/quorvex";
    const fs::path unitFile = *prefix_ / "lib/systemd/system/quorvex.service";
    const fs::path installedList = *prefix_ / "etc/quorvex/config.ini";

    std::string why;
    auto network = TestHost::Create(
        &why, {.clientNamespace = true, .clientAllowsPingSockets = c.datagramSocketsOpen});
    if (!network) QV_SKIP_OR_FAIL(why);
    Responder responder(*network, AnswerAfter(2ms));
    ASSERT_EQ(responder.Error(), "");

    // The unit, as installed.
    const auto unit = Settings(unitFile, true);
    EXPECT_EQ(Only(unit, "DynamicUser"), "yes");
    EXPECT_EQ(Only(unit, "NoNewPrivileges"), "yes");
    const std::string umask = Only(unit, "UMask");
    const auto defaults = Settings(Only(unit, "EnvironmentFile"), false);
    const std::string listen = Only(defaults, "QUORVEX_LISTEN");
    std::vector<std::string> command;
    bool listNamed = false;
    TempDir work, runtime;
    work.Write("config.ini", "# the test host\n" + network->Address() + "\n");
    for (const std::string& word : Words(Only(unit, "ExecStart"))) {
        if (word.size() > 3 && word.starts_with("${") && word.ends_with("}")) {
            command.push_back(Only(defaults, word.substr(2, word.size() - 3)));
        } else if (word.size() > 1 && word[0] == '$') {
            for (const auto& part : Words(Only(defaults, word.substr(1)))) command.push_back(part);
        } else if (word == installedList) {
            command.push_back((work / "config.ini").string());
            listNamed = true;
        } else {
            command.push_back(word);
        }
    }
    ASSERT_FALSE(command.empty());
    ASSERT_EQ(command[0], program.string()) << "the unit runs another program";
    ASSERT_TRUE(listNamed) << "the unit names no " << installedList;

    // The program of this case: a copy of the installed one beside it, with the file capability
    // the install grants where datagram sockets are closed to ordinary users, or without.
    const fs::path run = *prefix_ / "bin/quorvex-service";
    fs::copy_file(program, run, fs::copy_options::overwrite_existing);
    if (c.fileCapability) {
        ASSERT_TRUE(RunQuietly("setcap cap_net_raw=ep " + run.string()));
    }
    ASSERT_EQ(RunQuietly("getcap " + run.string() + " | grep -q cap_net_raw"), c.fileCapability);
    command[0] = run.string();

    const uid_t id = UnusedDynamicId();
    ASSERT_NE(id, 0u);
    fs::permissions(work.Path(), fs::perms(0755));
    ASSERT_EQ(::chown(runtime.Path().c_str(), id, id), 0);
    const std::string ambient =
        c.ambient ? SetprivCapabilities(Only(unit, "AmbientCapabilities")) : "-all";
    const std::string bounding =
        c.bounding ? SetprivCapabilities(Only(unit, "CapabilityBoundingSet")) : "-all";
    // Two steps, as systemd runs a service: the user and the capability sets first; then, in a
    // process whose permitted set is just its ambient one, no new privileges and the exec.
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     network->ClientName(),
                                     "sh",
                                     "-c",
                                     "umask " + umask + " && exec \"$@\"",
                                     "sh",
                                     "setpriv",
                                     "--reuid=" + std::to_string(id),
                                     "--regid=" + std::to_string(id),
                                     "--clear-groups",
                                     "--inh-caps=" + ambient,
                                     "--ambient-caps=" + ambient,
                                     "--bounding-set=" + bounding,
                                     "--",
                                     "setpriv",
                                     "--no-new-privs",
                                     "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    Child::Options options;
    options.workingDirectory = work.Path();
    options.environment = SanitizerEnvironment();
    for (const std::string& setting : std::vector<std::string>{
             "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
             std::string("LANG=C.UTF-8"), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
             "QUORVEX_LISTEN=" + listen, "QUORVEX_OPTIONS=" + Only(defaults, "QUORVEX_OPTIONS")})
        options.environment->push_back(setting);
    TempDir output;
    Child service(argv, output / "output.txt", options);
    ASSERT_EQ(service.Error(), "");

    if (c.socketKind == nullptr) {
        ASSERT_TRUE(service.WaitFor(30s)) << service.Output();
        EXPECT_EQ(service.Status(), c.status) << service.Output();
        EXPECT_NE(service.Output().find(c.saying), std::string::npos) << service.Output();
        return;
    }

    // The endpoint, on the unit's listen address in the client's network, with a reply of the
    // test host recorded.
    const auto colon = listen.rfind(':');
    const boost::asio::ip::tcp::endpoint endpoint(
        boost::asio::ip::make_address(listen.substr(0, colon)),
        static_cast<unsigned short>(std::stoi(listen.substr(colon + 1))));
    std::string text;
    const bool served = WaitUntil(
        [&] {
            if (!service.Running() || service.WaitFor(0ms)) return true;
            network->InClient([&] {
                try {
                    HttpClient client(endpoint, 1s);
                    text = client.Get("/metrics").body();
                } catch (const std::exception&) {
                    text.clear();
                }
            });
            return RecordedReplies(text, network->Address()) > 0;
        },
        60s);
    ASSERT_TRUE(served && service.Running()) << service.Output() << "\n" << text;
    EXPECT_NE(text.find("quorvex_socket_info{kind=\"" + std::string(c.socketKind) + "\"} 1"),
              std::string::npos)
        << text;

    // Started: no capability in any set, running as the unit's user.
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(CapabilitySet(service.Pid(), set), "0000000000000000") << set;
    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(service.Pid())).c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, id);

    service.Signal(SIGTERM);
    ASSERT_TRUE(service.WaitFor(10s));
    EXPECT_EQ(service.Status(), 0) << service.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceUnitRun, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test
