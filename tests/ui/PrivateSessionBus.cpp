#include "tests/ui/PrivateSessionBus.h"

namespace quorvex::test {

PrivateSessionBus::PrivateSessionBus() {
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
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                   QStringLiteral("--config-file=") +
                       QString::fromStdString((dir_ / "session.conf").string())});
    if (!daemon_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start dbus-daemon (package dbus-daemon): ") +
                 daemon_.errorString();
        return;
    }
    // The address is its first line, printed once it listens.
    while (!daemon_.canReadLine())
        if (!daemon_.waitForReadyRead(10000)) {
            error_ = QStringLiteral("dbus-daemon printed no address: ") +
                     QString::fromLocal8Bit(daemon_.readAllStandardError());
            return;
        }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
}

}  // namespace quorvex::test
