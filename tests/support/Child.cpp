/*
 * Runs a program as a child process with stdin from /dev/null and stdout and stderr written to one
 * file, then reaps it to record its exit status and CPU time. The constructor forks and execs, and
 * pid_ is the state every other method reads: positive while a child may still be running, -1 once
 * it is reaped or when fork failed. Wait or WaitFor record the result through Reaped. If neither
 * has reaped the child, the destructor kills and reaps it.
 */
#include "tests/support/Child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvex::test {

namespace {

// Adds user and system CPU time. The summed microseconds may pass a million, and the division
// carries that over: 1 s 600000 us plus 0 s 500000 us gives 2.1 s.
double Seconds(const timeval& user, const timeval& system) {
    return static_cast<double>(user.tv_sec + system.tv_sec) +
           static_cast<double>(user.tv_usec + system.tv_usec) / 1e6;
}

// The array points into `strings`, so those strings must outlive it until exec. The trailing null
// is the terminator that exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> SanitizerEnvironment() {
    std::vector<std::string> settings;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            settings.push_back(std::string(name) + "=" + value);
    return settings;
}

Child::Child(std::vector<std::string> argv, const std::filesystem::path& output)
    : Child(std::move(argv), output, Options{}) {}

Child::Child(std::vector<std::string> argv, const std::filesystem::path& output,
             const Options& options)
    : output_(output) {
    // The argument and environment arrays and the directory string are all built before fork, so
    // the child has nothing to allocate before exec.
    std::vector<char*> args = Pointers(argv);
    std::vector<std::string> environment = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = Pointers(environment);
    const std::string directory = options.workingDirectory.string();
    // The parent's pid is taken before fork so the child can tell whether its parent died before
    // the death signal was armed.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "cannot start " + argv[0] + ": " + std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. The child dies with this process, so a test
        // or benchmark killed early leaves nothing running behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent has already gone, PR_SET_PDEATHSIG would never fire, so the child gives up
        // instead of running unowned.
        if (::getppid() != parent) ::_exit(126);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        // Status 126 marks a failed setup, kept apart from 127, which means exec failed.
        if (out < 0 || in < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close_range(3, ~0U, 0);  // nothing of this process's own stays open in the child
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
        // A set environment, even an empty one, replaces the inherited one completely.
        if (options.environment)
            ::execvpe(args[0], args.data(), envp.data());
        else
            ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void Child::Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Setting pid_ to -1 stops Signal and the destructor from acting on a pid the system may reuse.
// Exit 3 gives 3; death by SIGKILL (9) gives 137.
void Child::Reaped(int status, const rusage& usage) {
    pid_ = -1;
    cpuSeconds_ = Seconds(usage.ru_utime, usage.ru_stime);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Child::Wait() {
    // The child was already reaped, or fork failed; in the second case status_ stays -1, so this
    // returns false.
    if (pid_ <= 0) return status_ == 0;
    int status = 0;
    rusage usage{};
    // On failure pid_ stays set, so the destructor still kills the child.
    if (::wait4(pid_, &status, 0, &usage) < 0) return false;
    Reaped(status, usage);
    return status_ == 0;
}

bool Child::WaitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        rusage usage{};
        // WNOHANG returns 0 while the child runs; polling happens every 10 ms until the deadline.
        const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
        if (ended == pid_) {
            Reaped(status, usage);
            break;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The file is read as it stands, so it may be partial while the child runs.
std::string Child::Output() const {
    std::ifstream in(output_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quorvex::test
