// The installed program, with the file capability the install grants, started by an
// unprivileged user (nobody) in a network of their own, where no unprivileged ICMP socket opens:
// the capability is what opens its raw sockets. Beside it the same program without the
// capability, for the runs that show a route of the user's is real.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"

namespace quorvex::test {

constexpr uid_t kNobody = 65534;

std::string ReadFile(const std::filesystem::path& path);

class InstalledProgram : public testing::Test {
protected:
    // Installs the program, copies the planted plugins to plants_ (all of it owned by nobody,
    // with a FIFO at plants_/fonts.conf) and writes a list of 127.0.0.1, ::1 and localhost to
    // work_/config.ini.
    void SetUp() override;

    // Starts `program` as nobody in the user's network, in work_, on the offscreen platform with
    // HOME=work_ and a private XDG_RUNTIME_DIR; `environment` ("NAME=value") and `options` add
    // to that, @ in them standing for plants_. With `trace`, strace -f records there, with times,
    // every call of the program's that names a file, and its socket() calls.
    std::unique_ptr<Child> Start(const std::filesystem::path& program,
                                 const std::vector<std::string>& environment,
                                 const std::vector<std::string>& options = {},
                                 const std::filesystem::path& trace = {});

    // Whether a process has the FIFO `fifo` open for reading right now; if so, lets it read an
    // empty file.
    static bool IsReadingFifo(const std::filesystem::path& fifo);

    std::unique_ptr<TestHost> network_;
    // Installed where only root can change it, and a program holding the capability finds its
    // libraries (packaging/program_install.cmake).
    TempDir prefix_{kRootOnlyParent};
    TempDir plants_, work_, runtime_, output_;
    std::filesystem::path program_, plain_;

private:
    int starts_ = 0;  // names each start's output file
};

}  // namespace quorvex::test
