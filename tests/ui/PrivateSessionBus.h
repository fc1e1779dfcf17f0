// A session bus of a test's own: a dbus-daemon on a socket in a temporary directory, with a
// configuration that lets every connection own any name, ended with the test.
#pragma once

#include <QProcess>
#include <QString>

#include "tests/support/TempDir.h"

namespace quorvex::test {

class PrivateSessionBus {
public:
    // Starts the daemon and waits until it prints its address; Address() is empty when it
    // could not start (Error() says why).
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& Address() const { return address_; }
    const QString& Error() const { return error_; }
    const std::filesystem::path& Directory() const { return dir_.Path(); }

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_, error_;
};

}  // namespace quorvex::test
