/*
 * Writes a session configuration into a temporary directory, starts dbus-daemon with it as a Child
 * listening on a socket there, and keeps the first line the daemon prints as the bus address. On
 * any failure the constructor fills error_ and leaves address_ empty. The destructor stops a
 * daemon that is still running with SIGTERM.
 */
#include "tests/ui/PrivateSessionBus.h"

#include <csignal>

#include "tests/support/Wait.h"

namespace quorvex::test {

PrivateSessionBus::PrivateSessionBus() {
    // The policy lets any connection send anywhere and own any name, so a helper process can claim
    // a well-known name such as org.freedesktop.Notifications on this bus.
    dir_.Write(
        "session.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
            (dir_ / "bus").string() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                 "--config-file=" + (dir_ / "session.conf").string()},
        dir_ / "output");
    if (!daemon_->Error().empty()) {
        error_ = QString::fromStdString("cannot start dbus-daemon: " + daemon_->Error());
        return;
    }
    // The address is its first line, printed once it listens.
    const bool printed = WaitUntil(
        [&] {
            // The wait also ends once WaitFor with no time reports the daemon gone, so a daemon
            // that fails early does not cost the full 10 s.
            return daemon_->Output().find('\n') != std::string::npos ||
                   daemon_->WaitFor(std::chrono::milliseconds(0));
        },
        std::chrono::seconds(10));
    const std::string output = daemon_->Output();
    // The output must begin with "unix:", which rules out both an exited daemon and an error
    // message in place of an address.
    if (!printed || output.rfind("unix:", 0) != 0) {
        error_ = QString::fromStdString("dbus-daemon (package dbus-daemon) printed no address: " +
                                        output);
        return;
    }
    // Only the first line is kept, without its line end.
    address_ = QString::fromStdString(output.substr(0, output.find('\n')));
}

PrivateSessionBus::~PrivateSessionBus() {
    // There is nothing to stop when the Child was never made or the daemon has already ended.
    if (!daemon_ || !daemon_->Running()) return;
    daemon_->Signal(SIGTERM);
    daemon_->WaitFor(std::chrono::seconds(5));
}

}  // namespace quorvex::test
