/*
 * Reads this process's state from /proc and getrusage, and changes two process-wide settings: the
 * capability sets and the soft descriptor limit. Each reader opens its source anew on each call,
 * so two calls compare the process at two moments.
 */
#include "tests/support/ProcessState.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvex::test {

namespace {

int EntriesOf(const char* directory) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

}  // namespace

bool CatchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Only the SigCgt line counts; an unreadable file or a missing line ends in false.
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        // Bit n-1 of the hex mask stands for signal n: SIGTERM (15) is bit 14.
        return (caught >> (signal - 1)) & 1;
    }
    return false;
}

std::vector<std::string> ThreadsNamed(const std::string& name) {
    std::vector<std::string> threads;
    std::error_code error;
    // The error code keeps a missing directory from throwing; the loop then runs zero times and
    // the result is empty.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string comm;
        // getline drops comm's trailing newline, so the whole name compares; the entry's directory
        // name is the thread ID.
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) threads.push_back(task.path().filename().string());
    }
    return threads;
}

std::vector<ListedSocket> ReadSocketTable(const std::filesystem::path& table) {
    std::vector<ListedSocket> sockets;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        // inode ...; an address is its bytes in memory order, printed as one hex number.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, timeout;
        ListedSocket socket;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              socket.uid >> timeout >> socket.inode))
            continue;
        socket.remoteAddress =
            ntohl(static_cast<std::uint32_t>(std::stoul(remote.substr(0, 8), nullptr, 16)));
        sockets.push_back(socket);
    }
    return sockets;
}

int ThreadCount() { return EntriesOf("/proc/self/task"); }

int OpenDescriptorCount() { return EntriesOf("/proc/self/fd"); }

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart: 1 s 600000 µs user plus 0 s 500000 µs system
    // gives 1 + 1.1 = 2.1.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool DropNetRaw() {
    // Version 3 of the header moves two 32-bit data words each way; pid 0 names the calling
    // thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& d : data) {
        d.effective &= ~(1u << CAP_NET_RAW);
        d.permitted &= ~(1u << CAP_NET_RAW);
        d.inheritable &= ~(1u << CAP_NET_RAW);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

NoDescriptorLeft::NoDescriptorLeft() {
    if (::getrlimit(RLIMIT_NOFILE, &original_) != 0) return;
    // open takes the lowest free number, so every number below it is in use; a soft limit there
    // makes any further open fail with EMFILE. Example: 0 to 6 open gives 7 and a limit of 7.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free number
    if (lowestFree < 0) return;
    ::close(lowestFree);
    // The hard limit stays as it was, so the destructor can raise the soft limit back.
    const rlimit none{static_cast<rlim_t>(lowestFree), original_.rlim_max};
    held_ = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
}

NoDescriptorLeft::~NoDescriptorLeft() {
    if (held_) ::setrlimit(RLIMIT_NOFILE, &original_);
}

}  // namespace quorvex::test
