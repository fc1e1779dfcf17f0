#include "tests/support/TestHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::test {

namespace {

// Names begin with one of these and the creating process's pid.
constexpr const char* kPrefix = "qvt";
constexpr const char* kClientPrefix = "qvc";

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Removes namespaces of this fixture whose creating process is gone.
void RemoveStaleNamespaces() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/var/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0 && name.rfind(kClientPrefix, 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 3, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            RunQuietly("ip netns del " + name);
    }
}

// fd51:<pid high 16 bits>:<pid low 16 bits>:<serial>::<interface>.
in6_addr Ipv6Address(unsigned pid, unsigned serial, unsigned interface) {
    in6_addr address{};
    const unsigned groups[] = {0xfd51, pid >> 16, pid & 0xFFFF, serial & 0xFFFF};
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        address.s6_addr[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        address.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    address.s6_addr[15] = static_cast<std::uint8_t>(interface);
    return address;
}

// The RFC 5952 text form, as inet_ntop writes it.
std::string Text(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, &address, text, sizeof text);
}

// The 32 hex digits the kernel's /proc/net files write for an IPv6 address.
std::string Hex(const in6_addr& address) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : address.s6_addr) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

// The lines of a /proc/net file of the calling thread's network namespace, split into fields.
// (/proc/self/net would show the namespace of the process's first thread.)
std::vector<std::vector<std::string>> ProcNet(const std::string& file) {
    std::ifstream in("/proc/thread-self/net/" + file);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        lines.emplace_back(std::istream_iterator<std::string>(fields),
                           std::istream_iterator<std::string>());
    }
    return lines;
}

// True when the calling thread's namespace routes exactly `prefix`/64.
bool Routes64(const in6_addr& prefix) {
    // ipv6_route: destination, its prefix length in hex, ...
    const std::string destination = Hex(prefix);
    for (const auto& fields : ProcNet("ipv6_route"))
        if (fields.size() > 1 && fields[0] == destination && fields[1] == "40") return true;
    return false;
}

// Waits until no IPv6 address of `device`, in the calling thread's namespace, is tentative
// (still in duplicate address detection).
bool WaitForNoTentativeAddress(const std::string& device, std::chrono::milliseconds timeout) {
    // if_inet6: address, interface index, prefix length, scope, flags (hex), device.
    constexpr unsigned long kTentative = 0x40;  // IFA_F_TENTATIVE
    const auto tentative = [&] {
        for (const auto& fields : ProcNet("if_inet6"))
            if (fields.size() == 6 && fields[5] == device &&
                (std::stoul(fields[4], nullptr, 16) & kTentative))
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (tentative()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes the sysctls `settings` (name as sysctl(8) writes it, value) of the calling thread's
// network namespace; the name of the first it cannot write, or empty.
std::string WriteSysctls(const std::vector<std::pair<std::string, std::string>>& settings) {
    for (const auto& [name, value] : settings) {
        std::string path = "/proc/sys/" + name;
        std::replace(path.begin(), path.end(), '.', '/');
        std::ofstream out(path);
        if (!(out << value << std::flush)) return name;
    }
    return {};
}

// Runs `commands` as one `ip -batch` in the namespace `name` (this one when empty); empty when
// every command succeeded, else ip's complaint.
std::string RunIpBatch(const std::string& name, const std::vector<std::string>& commands) {
    std::string script =
        "ip " + (name.empty() ? "" : "-n " + name + " ") + "-batch - 2>&1 <<'END'\n";
    for (const std::string& command : commands) script += command + "\n";
    script += "END\n";
    std::string out;
    FILE* pipe = ::popen(script.c_str(), "r");
    if (!pipe) return "cannot run ip";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (::pclose(pipe) == 0) return {};
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.empty() ? "ip -batch failed" : out;
}

}  // namespace

bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::unique_ptr<TestHost> TestHost::Create(std::string* whyNot) {
    return Create(whyNot, Options{});
}

std::unique_ptr<TestHost> TestHost::Create(std::string* whyNot, const Options& options) {
    static std::atomic<unsigned> counter{0};
    const auto fail = [whyNot](const std::string& why) {
        if (whyNot) *whyNot = why;
        return nullptr;
    };
    if ((!options.ipv6OnLink || options.clientDisablesIpv6 || options.clientLinkedHere) &&
        !options.clientNamespace)
        return fail(
            "a test host without IPv6 on its link, whose client has IPv6 off or is linked here, "
            "needs a client namespace");
    RemoveStaleNamespaces();

    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned serial = counter++;
    const std::string tag = std::to_string(pid) + "n" + std::to_string(serial);
    std::unique_ptr<TestHost> host(new TestHost);
    host->name_ = kPrefix + tag;
    if (options.clientNamespace) host->client_ = kClientPrefix + tag;
    host->ipv6OnLink_ = options.ipv6OnLink;
    const std::string hostSide = "qvh" + tag, nsSide = "qvn" + tag;

    // Pick a /29 of 198.18.0.0/15 that no route here uses yet, not even in part (the /32 ends
    // of a client's link to this namespace).
    unsigned block = (pid * 40503u + serial * 977u) % 16384u;
    std::string base;
    for (int tries = 0; tries < 64; ++tries, block = (block + 1) % 16384u) {
        const unsigned value = block * 8;  // offset inside 198.18.0.0/15
        base = std::to_string(198) + "." + std::to_string(18 + (value >> 16)) + "." +
               std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
        if (Capture("ip -4 route show root " + base + "/29").empty()) break;
    }
    const std::string prefix = base.substr(0, base.rfind('.') + 1);
    const unsigned last = std::stoul(base.substr(base.rfind('.') + 1));
    host->local_ = prefix + std::to_string(last + 1);
    host->address_ = prefix + std::to_string(last + 2);
    host->second_ = prefix + std::to_string(last + 3);

    // The /64 fd51:<pid, 32 bits>:<serial, 16 bits>::/64 is this host's alone: no two live
    // processes share a pid.
    host->local6_ = Text(Ipv6Address(pid, serial, 1));
    host->address6_ = Text(Ipv6Address(pid, serial, 2));
    host->second6_ = Text(Ipv6Address(pid, serial, 3));
    const in6_addr prefix6 = Ipv6Address(pid, serial, 0);
    if (!options.clientNamespace && Routes64(prefix6))
        return fail(Text(prefix6) + "/64 is routed on this machine already");
    const bool localIpv6 = options.ipv6OnLink && !options.clientDisablesIpv6;

    const auto setUp = [&](const std::string& what, const std::string& error) {
        return "cannot set up the test host (" + what + "): " + error;
    };
    std::vector<std::string> namespaces = {"netns add " + host->name_};
    if (options.clientNamespace) namespaces.push_back("netns add " + host->client_);
    std::string error = RunIpBatch("", namespaces);
    if (!error.empty()) return fail(setUp("namespaces", error));
    // From here the destructor removes the namespaces.

    // Duplicate address detection is off in the namespaces before the link's ends move in (a
    // device takes its namespace's defaults when it arrives): the kernel skips it where
    // all.accept_dad and the device's own are both 0.
    const std::pair<std::string, std::string> noDad[] = {{"net.ipv6.conf.all.accept_dad", "0"},
                                                         {"net.ipv6.conf.default.accept_dad", "0"}};
    std::vector<std::pair<std::string, std::string>> hostSettings = {
        {"net.ipv4.icmp_echo_ignore_all", "1"}, {"net.ipv6.icmp.echo_ignore_all", "1"}};
    hostSettings.insert(hostSettings.end(), std::begin(noDad), std::end(noDad));
    if (!RunInNamespace(host->name_, [&] { error = WriteSysctls(hostSettings); }))
        error = "cannot enter the namespace";
    if (!error.empty()) return fail(setUp("host sysctl", error));
    if (options.clientNamespace) {
        std::vector<std::pair<std::string, std::string>> clientSettings = {
            {"net.ipv4.ping_group_range",
             options.clientAllowsPingSockets ? "0 2147483647" : "1 0"}};
        clientSettings.insert(clientSettings.end(), std::begin(noDad), std::end(noDad));
        if (options.clientDisablesIpv6) {
            clientSettings.emplace_back("net.ipv6.conf.all.disable_ipv6", "1");
            clientSettings.emplace_back("net.ipv6.conf.default.disable_ipv6", "1");
        }
        if (!RunInNamespace(host->client_, [&] { error = WriteSysctls(clientSettings); }))
            error = "cannot enter the namespace";
        if (!error.empty()) return fail(setUp("client sysctl", error));
    }

    std::vector<std::string> link = {"link add " + hostSide + " type veth peer name " + nsSide,
                                     "link set " + nsSide + " netns " + host->name_};
    if (options.clientNamespace) link.push_back("link set " + hostSide + " netns " + host->client_);
    error = RunIpBatch("", link);
    if (error.empty() && !options.clientNamespace)
        error = WriteSysctls({{"net.ipv6.conf." + hostSide + ".accept_dad", "0"}});
    if (error.empty()) {
        // This side of the link: this namespace, or the client's.
        std::vector<std::string> local = {"addr add " + host->local_ + "/29 dev " + hostSide};
        if (localIpv6)
            local.push_back("addr add " + host->local6_ + "/64 dev " + hostSide + " nodad");
        local.push_back("link set " + hostSide + " up");
        if (options.clientNamespace) local.push_back("link set lo up");
        error = RunIpBatch(host->client_, local);
    }
    if (error.empty()) {
        std::vector<std::string> inside = {"addr add " + host->address_ + "/29 dev " + nsSide,
                                           "addr add " + host->second_ + "/29 dev " + nsSide};
        if (options.ipv6OnLink) {
            for (const std::string& address : {host->address6_, host->second6_})
                inside.push_back("addr add " + address + "/64 dev " + nsSide + " nodad");
        }
        inside.push_back("link set " + nsSide + " up");
        inside.push_back("link set lo up");
        error = RunIpBatch(host->name_, inside);
    }
    if (!error.empty()) {
        RunQuietly("ip link del " + hostSide);
        return fail(setUp("link", error));
    }

    if (options.clientLinkedHere) {
        // Point to point, each end's /32 routed to the other: inside the /29, and more specific
        // than the client's route to it.
        const std::string here = prefix + std::to_string(last + 4);
        host->clientFromHere_ = prefix + std::to_string(last + 5);
        const std::string hereSide = "qvm" + tag, clientSide = "qvc" + tag;
        error = RunIpBatch(
            "", {"link add " + hereSide + " type veth peer name " + clientSide,
                 "link set " + clientSide + " netns " + host->client_,
                 "addr add " + here + "/32 peer " + host->clientFromHere_ + "/32 dev " + hereSide,
                 "link set " + hereSide + " up"});
        if (error.empty())
            error = RunIpBatch(host->client_, {"addr add " + host->clientFromHere_ + "/32 peer " +
                                                   here + "/32 dev " + clientSide,
                                               "link set " + clientSide + " up"});
        if (!error.empty()) {
            RunQuietly("ip link del " + hereSide);
            return fail(setUp("link from here", error));
        }
    }

    // Link-local addresses of this namespace's end still go through detection where the
    // machine's net.ipv6.conf.all.accept_dad asks for it.
    bool settled = false;
    const auto settle = [&settled](const std::string& device) {
        settled = WaitForNoTentativeAddress(device, std::chrono::seconds(10));
    };
    if (host->client_.empty())
        settle(hostSide);
    else
        RunInNamespace(host->client_, [&] { settle(hostSide); });
    if (settled) RunInNamespace(host->name_, [&] { settle(nsSide); });
    if (!settled) return fail("IPv6 duplicate address detection did not end within 10 s");
    return host;
}

TestHost::~TestHost() {
    // Deleting the namespace deletes its veth end, and with it the pair.
    if (!name_.empty()) RunQuietly("ip netns del " + name_);
    if (!client_.empty()) RunQuietly("ip netns del " + client_);
}

bool TestHost::InClient(const std::function<void()>& work) const {
    return !client_.empty() && RunInNamespace(client_, work);
}

bool RunInNamespace(const std::string& name, const std::function<void()>& work) {
    bool entered = false;
    // setns(2) moves only the calling thread, so a thread of its own does the work.
    std::thread inside([&] {
        const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered) work();
    });
    inside.join();
    return entered;
}

int TestHost::OpenNamespace() const {
    return ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace quorvex::test
