// A program run as a child of a test or benchmark, with stdout and stderr in one file.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::test {

// The sanitizer settings of this process ("ASAN_OPTIONS=...", ...), for a child started with an
// environment of its own, so a sanitizer build's children report the same way.
std::vector<std::string> SanitizerEnvironment();

class Child {
public:
    struct Options {
        std::optional<std::vector<std::string>> environment;  // "NAME=value"; else this one's
        std::filesystem::path workingDirectory;               // else this one's
    };

    // Starts argv[0] (looked up in PATH; exit status 127 when it is not found); Error() says
    // why when no child could be made. The child is killed when this process dies, and
    // inherits no descriptor of this process but the standard ones.
    Child(std::vector<std::string> argv, const std::filesystem::path& output);
    Child(std::vector<std::string> argv, const std::filesystem::path& output,
          const Options& options);
    ~Child();  // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const std::string& Error() const { return error_; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    void Signal(int signal) const;
    // Waits for the end; true when the child exited with status 0. Fills the figures below.
    bool Wait();
    // Waits up to `timeout`; true when the child has ended (then as Wait()).
    bool WaitFor(std::chrono::milliseconds timeout);
    // After the end: the exit status, or 128 + the signal that ended it.
    int Status() const { return status_; }
    double CpuSeconds() const { return cpuSeconds_; }
    std::string Output() const;

private:
    void Reaped(int status, const rusage& usage);

    pid_t pid_ = -1;
    std::filesystem::path output_;
    std::string error_;
    int status_ = -1;
    double cpuSeconds_ = 0;
};

}  // namespace quorvex::test
