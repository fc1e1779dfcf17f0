// Quorvex: the privileged step first, then everything else.
//
//   secure-execution mode? -> environment cut down -> arguments -> display check (window)
//   -> target list read and one ICMP socket per target opened (may need CAP_NET_RAW)
//   -> every capability dropped -> the metrics endpoint's web configuration (--metrics-config)
//   -> the terminal view (QtCore), the service (no view), or the window module (Qt Widgets,
//      loaded only now) -> the view starts the run (RunStart): the probe manager on those
//      sockets, the metrics endpoint and the events file beside it
#include <unistd.h>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/CommandLine.h"
#include "app/ProbeRun.h"
#include "app/ServiceMode.h"
#include "app/WindowLoader.h"
#include "i18n/StartupError.h"
#include "manager/Privileges.h"
#include "metrics/ListenAddress.h"
#include "text/TerminalView.h"

namespace {

bool NoDisplay(const quorvex::CommandLine& line) {
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    return !line.platformGiven && unset("QT_QPA_PLATFORM") && unset("DISPLAY") &&
           unset("WAYLAND_DISPLAY");
}

std::filesystem::path Program() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The terminal view: QtCore only, for the translation of its titles and messages; no
// single-instance guard (several may watch side by side, and beside a window).
int RunTextView(int argc, char** argv, const quorvex::CommandLine& line, quorvex::ProbeRun& run,
                bool secureMode) {
    // Raw sockets stay open for the whole run: QtCore reads no logging rules of the user's.
    if (secureMode) quorvex::HideTheUsersDirectories();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    const quorvex::RunStart::Outcome started = run.Start();
    if (started.failure) {
        std::fprintf(stderr, "%s\n",
                     quorvex::StartupErrorText(*started.failure).toLocal8Bit().constData());
        return EXIT_FAILURE;
    }
    const int status = quorvex::RunTerminalView(*started.manager, {STDOUT_FILENO, line.duration});
    started.manager->Stop();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any variable is read by anyone: a program that gained privileges at exec keeps
    // only the environment it needs.
    const bool secureMode = quorvex::InSecureExecutionMode();
    if (secureMode) quorvex::ReduceEnvironmentForSecureMode();
    quorvex::FillClosedStandardDescriptors();

    quorvex::CommandLine line = quorvex::ParseCommandLine(argc, argv, secureMode);
    std::optional<boost::asio::ip::tcp::endpoint> metricsEndpoint;
    if (line.action == quorvex::CommandLine::Action::Run && line.metricsAddress) {
        std::string error;
        metricsEndpoint = quorvex::ParseListenAddress(*line.metricsAddress, &error);
        if (!metricsEndpoint) {
            line.action = quorvex::CommandLine::Action::UsageError;
            line.error = "--metrics: " + error;
        }
    }
    quorvex::RequireConfigFile(line);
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
    if (!line.textView && !line.service && NoDisplay(line)) {
        const std::string self = Program().string();
        std::fprintf(stderr,
                     "quorvex: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "Start Quorvex from a desktop session, or give it a virtual display:\n"
                     "    xvfb-run -a %s\n"
                     "(package xvfb), or connect with ssh -X, or watch in this terminal:\n"
                     "    %s --text\n",
                     self.c_str(), self.c_str());
        return EXIT_FAILURE;
    }

    quorvex::ProbeRun run(metricsEndpoint, line.metricsAddress.value_or(""));
    run.OpenSockets(quorvex::LocateTargetList(line.configFile));
    try {
        quorvex::DropAllCapabilities();
    } catch (const std::exception& error) {
        // Never go on to load anything while still holding a capability.
        std::fprintf(stderr, "quorvex: cannot give up its capabilities: %s\n", error.what());
        return EXIT_FAILURE;
    }

    // The web configuration, and the certificate and key it names, are the user's files: read
    // only now that no capability is held. Before the events file, which a failure here would
    // otherwise leave made for nothing.
    if (line.metricsConfig) {
        if (const std::string wrong = run.ReadMetricsConfig(*line.metricsConfig); !wrong.empty()) {
            std::fprintf(stderr, "quorvex: --metrics-config %s: %s\n", line.metricsConfig->c_str(),
                         wrong.c_str());
            return 2;
        }
    }

    // The events file is the user's: opened only now, with no capability left.
    if (line.eventsFile) {
        try {
            run.LogEvents(std::make_unique<quorvex::EventLog>(*line.eventsFile));
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "quorvex: --events: cannot open %s\nTry 'quorvex --help'.\n",
                         error.what());
            return 2;
        }
    }

    if (line.service) return quorvex::RunService(run, line.duration);
    if (line.textView) return RunTextView(argc, argv, line, run, secureMode);

    std::string error;
    const quorvex::RunWindowFunction runWindow =
        quorvex::LoadWindowModule(quorvex::WindowModuleFor(Program()), secureMode, &error);
    if (!runWindow) {
        std::fprintf(stderr, "quorvex: cannot load its window: %s\n", error.c_str());
        return EXIT_FAILURE;
    }
    // Qt reads its options from this argv alone: a value of Quorvex's own options could read as
    // one of Qt's.
    std::vector<char*> qtArgv;
    for (std::string& argument : line.qtArguments) qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    return runWindow(static_cast<int>(qtArgv.size()) - 1, qtArgv.data(), run,
                     quorvex::WindowOptions{.notify = line.notify});
}
