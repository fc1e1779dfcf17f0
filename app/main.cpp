// Quorvex: the privileged step first, then everything else.
//
//   secure-execution mode? -> environment cut down -> arguments -> display check
//   -> target list read and one ICMP socket per target opened (may need CAP_NET_RAW)
//   -> every capability dropped -> QApplication and the window, probes built on those sockets
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "manager/DelayTimeMgr.h"
#include "manager/Privileges.h"
#include "manager/ProbeTargets.h"
#include "ui/CQuorvexApp.h"
#include "ui/CommandLine.h"

namespace {

// Reads the list and opens the sockets now, and hands them to the first
// DelayTimeMgr::GetInstance(); a failure to open is rethrown there, where the window reports
// it. A later construction reads and opens anew.
void OpenSocketsForTheManager(const std::filesystem::path& list) {
    auto opened = std::make_shared<std::optional<quorvex::ProbeTargets>>(
        quorvex::ReadProbeTargets(list));
    if (const std::string said = quorvex::DescribeListOutcome(**opened); !said.empty())
        std::fprintf(stderr, "quorvex: %s\n", said.c_str());
    std::exception_ptr failure;
    try {
        quorvex::OpenProbeSockets(**opened);
    } catch (...) {
        failure = std::current_exception();
    }
    quorvex::DelayTimeMgr::SetInstanceSource([opened, failure, list]() mutable {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
        if (!*opened) return quorvex::OpenProbeTargets(list);
        quorvex::ProbeTargets targets = std::move(**opened);
        opened->reset();
        return targets;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before any variable is read by anyone: a program that gained privileges at exec keeps
    // only the environment it needs.
    const bool secureMode = quorvex::InSecureExecutionMode();
    if (secureMode) quorvex::ReduceEnvironmentForSecureMode();

    const quorvex::CommandLine line = quorvex::ParseCommandLine(argc, argv, secureMode);
    switch (line.action) {
        case quorvex::CommandLine::Action::ShowHelp:
            std::fputs(quorvex::HelpText().c_str(), stdout);
            return EXIT_SUCCESS;
        case quorvex::CommandLine::Action::ShowVersion:
            std::fputs(quorvex::VersionText().c_str(), stdout);
            return EXIT_SUCCESS;
        case quorvex::CommandLine::Action::UsageError:
            std::fprintf(stderr, "quorvex: %s\nTry 'quorvex --help'.\n", line.error.c_str());
            return 2;
        case quorvex::CommandLine::Action::Run:
            break;
    }
    // Without a display Qt would abort with a plugin error; say what is missing instead.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (!line.platformGiven && unset("QT_QPA_PLATFORM") && unset("DISPLAY") &&
        unset("WAYLAND_DISPLAY")) {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        std::fprintf(stderr,
                     "quorvex: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "Start Quorvex from a desktop session, or give it a virtual display:\n"
                     "    xvfb-run -a %s\n"
                     "(package xvfb), or connect with ssh -X, or watch in this terminal:\n"
                     "    %s --text\n",
                     self.c_str(), self.c_str());
        return EXIT_FAILURE;
    }

    OpenSocketsForTheManager(quorvex::LocateTargetList(line.configFile));
    try {
        quorvex::DropAllCapabilities();
    } catch (const std::exception& error) {
        // Never go on to load anything while still holding a capability.
        std::fprintf(stderr, "quorvex: cannot give up its capabilities: %s\n", error.what());
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setDesktopFileName(QStringLiteral("test.quorvex.Quorvex"));
    return quorvex::CQuorvexApp().InitInstance();
}
