// Which session bus desktop notifications go over, and whether it answers, before QtDBus is
// given it.
//
//   DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus -> ChooseNotificationBus (a local socket,
//   never in secure-execution mode) -> SessionBusProblem (it answers within a deadline) -> QtDBus
//
// QtDBus's connect waits without a limit for a bus that accepts but never answers (a stopped
// bus daemon), and its process then cannot end: the first step of the bus's handshake is tried
// here first, with a deadline. Only local sockets are taken: libdbus would run the program a
// unixexec: address names, start a bus for autolaunch:, and reach beyond the machine for tcp:.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <chrono>

namespace quorvex {

struct NotificationBus {
    QString address;  // one unix:path= or unix:abstract= entry; empty: notifications are off
    QString whyNone;  // when `address` is empty: why, in the installed language
};

// The bus `environment` names for notifications. `secureMode`: the program started with raised
// privileges and keeps its raw ICMP sockets open; messages of the user's other processes on the
// session bus would be parsed beside them, so there is none.
NotificationBus ChooseNotificationBus(const QProcessEnvironment& environment, bool secureMode);

// Empty when the bus at `address` (ChooseNotificationBus's form) answers the first step of the
// D-Bus authentication within `timeout`; else why not, in the installed language.
QString SessionBusProblem(const QString& address, std::chrono::milliseconds timeout);

}  // namespace quorvex
