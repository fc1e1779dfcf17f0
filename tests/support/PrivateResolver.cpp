#include "tests/support/PrivateResolver.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace quorvex::test {

namespace {

struct State {
    std::mutex mutex;
    bool entered = false;
    std::string whyNot = "EnterPrivateResolver() was not called";
    int machineRoot = -1;    // "/" as the machine's mount namespace sees it
    int resolvConf = -1;     // the test-owned resolv.conf, read-write
    struct stat written {};  // the test-owned resolv.conf after the last rewrite
};

State& TheState() {
    static State state;
    return state;
}

// Until a test names its name server, lookups ask nobody: with attempts:0 glibc's stub resolver
// sends no query and fails at once.
const char* const kNobody =
    "# Quorvex tests: no name server yet (see tests/support/PrivateResolver.h)\n"
    "nameserver 127.0.0.1\n"
    "options attempts:0\n";

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The machine's nsswitch.conf with its hosts line replaced by "hosts: files dns", so no other
// source (mDNS, systemd-resolved, a cache) answers or delays a lookup.
std::string FilesThenDns(const std::string& machine) {
    std::istringstream in(machine);
    std::string out, line;
    bool replaced = false;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 6, "hosts:") == 0) {
            if (!replaced) out += "hosts: files dns\n";
            replaced = true;
        } else {
            out += line + "\n";
        }
    }
    if (!replaced) out += "hosts: files dns\n";
    return out;
}

// Writes `content` over the file, keeping its inode: the bind mount holds that inode.
bool Rewrite(int fd, const std::string& content, struct stat& last) {
    if (::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()) ||
        ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        return false;
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    // glibc takes resolv.conf as unchanged while its size, inode, mtime and ctime read as at the
    // last load; two rewrites of one size within a tick of the file system's clock would look
    // the same. Then the modification time is moved on by hand.
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size == last.st_size && same(now.st_mtim, last.st_mtim) &&
        same(now.st_ctim, last.st_ctim)) {
        timespec times[2] = {{0, UTIME_OMIT}, last.st_mtim};
        if (++times[1].tv_nsec == 1000000000) times[1] = {times[1].tv_sec + 1, 0};
        if (::futimens(fd, times) != 0 || ::fstat(fd, &now) != 0) return false;
    }
    last = now;
    return true;
}

// A file holding `content`, made in the directory `scratch` and mounted over `target`; it is
// unlinked at once (the mount keeps it), so not even a crashed test leaves it behind. Returns
// its descriptor, or -1 with *whyNot set.
int MountPrivateCopy(const std::string& scratch, const std::string& content, const char* target,
                     struct stat& written, std::string* whyNot) {
    const std::string path = scratch + "/" + std::filesystem::path(target).filename().string();
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        *whyNot = Errno("cannot create " + path);
        return -1;
    }
    if (::fchmod(fd, 0644) != 0 || !Rewrite(fd, content, written)) {
        *whyNot = Errno(std::string("cannot write the private copy of ") + target);
    } else if (::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        *whyNot = Errno(std::string("cannot bind-mount a private copy over ") + target);
    } else {
        ::unlink(path.c_str());
        return fd;
    }
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
}

// Hides nscd's socket directory under an empty tmpfs: glibc asks nscd before anything else,
// and nscd resolves with the machine's files.
bool HideNscd(std::string* whyNot) {
    std::set<std::filesystem::path> hidden;
    for (const char* directory : {"/run/nscd", "/var/run/nscd"}) {
        std::error_code ec;
        const auto real = std::filesystem::canonical(directory, ec);
        if (ec || !std::filesystem::is_directory(real, ec) || !hidden.insert(real).second) continue;
        if (::mount("tmpfs", real.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "size=4k,mode=755") != 0) {
            *whyNot = Errno("cannot hide " + real.string());
            return false;
        }
    }
    return true;
}

std::string Enter(State& state) {
    for (const char* variable : {"LOCALDOMAIN", "RES_OPTIONS", "HOSTALIASES"}) ::unsetenv(variable);
    if (::geteuid() != 0) return "needs root (a private mount namespace over /etc/resolv.conf)";
    state.machineRoot = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool hasNsswitch = ::access("/etc/nsswitch.conf", F_OK) == 0;
    const std::string nsswitch = FilesThenDns(hasNsswitch ? ReadFile("/etc/nsswitch.conf") : "");

    if (::unshare(CLONE_NEWNS) != 0) return Errno("cannot enter a private mount namespace");
    // The new namespace starts with copies of the machine's mounts, in the same peer groups:
    // without this, a mount made here would propagate to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("cannot make the mounts private");

    std::string scratch =
        (std::filesystem::temp_directory_path() / "quorvex-resolver-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) return Errno("cannot make a scratch directory");
    std::string whyNot;
    state.resolvConf =
        MountPrivateCopy(scratch, kNobody, "/etc/resolv.conf", state.written, &whyNot);
    if (state.resolvConf >= 0 && hasNsswitch) {
        struct stat unused {};
        const int fd = MountPrivateCopy(scratch, nsswitch, "/etc/nsswitch.conf", unused, &whyNot);
        if (fd >= 0) ::close(fd);  // the mount keeps the file
    }
    ::rmdir(scratch.c_str());
    if (!whyNot.empty()) return whyNot;
    if (!HideNscd(&whyNot)) return whyNot;
    return {};
}

}  // namespace

void EnterPrivateResolver() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.entered) return;
    state.entered = true;
    state.whyNot = Enter(state);
    if (!state.whyNot.empty() && state.resolvConf >= 0) {
        ::close(state.resolvConf);
        state.resolvConf = -1;
    }
}

bool PrivateResolverEntered() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.entered;
}

std::string WhyNoPrivateResolver() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.whyNot;
}

bool PointResolverAt(const std::string& address, ResolverOptions options) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.resolvConf < 0) return false;
    // Without a search line glibc searches the domain of the host's name after a failed query.
    // A search list of only the root, with ndots at its highest, makes every lookup one query
    // for the name as written (glibc does not try it again as is after the root).
    const std::string content =
        "# Quorvex tests: the test name server (see tests/support/PrivateResolver.h)\n"
        "nameserver " +
        address + "\nsearch .\noptions ndots:15 timeout:" + std::to_string(options.timeoutSeconds) +
        " attempts:" + std::to_string(options.attempts) + "\n";
    return Rewrite(state.resolvConf, content, state.written);
}

std::string ReadMachineFile(const std::string& path) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.machineRoot < 0) return {};
    const auto start = path.find_first_not_of('/');
    const std::string relative = start == std::string::npos ? "." : path.substr(start);
    const int fd = ::openat(state.machineRoot, relative.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

}  // namespace quorvex::test
