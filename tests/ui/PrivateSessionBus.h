// A session bus of a test's own: a dbus-daemon on a socket in a temporary directory, with a
// configuration that lets every connection own any name, ended with the test. (Started as a
// Child, not a QProcess: ThreadSanitizer loses track of the test's thread after QtCore's way of
// starting a process, and then sees its locks no more.)
#pragma once

#include <QString>
#include <memory>

#include "tests/support/Child.h"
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
    std::unique_ptr<Child> daemon_;
    QString address_, error_;
};

}  // namespace quorvex::test
