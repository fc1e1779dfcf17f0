/*
 * Turns a StartupError into the message shown when the program cannot start, in the installed
 * language. StartupErrorText chooses the text by the error's cause. Each cause fills its
 * placeholders from the parts of the error it carries: the exception's what(), the error code, or,
 * for a missing ICMP socket, both socket errors. Causes the user can remedy also get the commands
 * or limits to change.
 */
#include "i18n/StartupError.h"

#include <QCoreApplication>

#include "probe/IcmpSocket.h"

namespace quorvex {

QString StartupErrorText(const StartupError& error) {
    // The exception message is taken in the local 8-bit encoding. Most causes show only it, but
    // NoIcmpSocket and SignalPipe use the error codes instead.
    const QString what = QString::fromLocal8Bit(error.what());
    switch (error.cause) {
        case StartupError::Cause::NoIcmpSocket:
            // %1 is why the datagram socket failed and %2 why the raw one did, from error.code. %3
            // is the ping_group_range drop-in file, and %4 the running executable's own path, so
            // the setcap line names this binary.
            return QCoreApplication::translate(
                       "quorvex::StartupError",
                       "Quorvex cannot open an ICMP socket. This system lets your groups open no "
                       "ICMP datagram socket (%1), and this program may open no raw ICMP socket "
                       "(%2).\n\n"
                       "Either allow unprivileged ICMP, now and at every boot:\n\n"
                       "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
                       "    echo 'net.ipv4.ping_group_range = 0 2147483647' | sudo tee %3\n\n"
                       "or grant the program the CAP_NET_RAW capability once:\n\n"
                       "    sudo setcap cap_net_raw=ep %4\n\n"
                       "or run Quorvex as root.")
                .arg(QString::fromStdString(error.datagramError.message()),
                     QString::fromStdString(error.code.message()),
                     QLatin1String(kPingGroupRangeDropIn), QCoreApplication::applicationFilePath());
        case StartupError::Cause::TooManyTargets:
            return QCoreApplication::translate(
                       "quorvex::StartupError",
                       "Quorvex cannot open a socket for every target of its list: %1.\n\n"
                       "Each target needs one open file; the limit is reached. List fewer "
                       "targets, or raise the open-file limit (ulimit -n) before starting "
                       "Quorvex.")
                .arg(what);
        case StartupError::Cause::NetworkIo:
            return QCoreApplication::translate("quorvex::StartupError",
                                               "Quorvex cannot set up its network I/O: %1.")
                .arg(what);
        case StartupError::Cause::WorkerThread:
            return QCoreApplication::translate("quorvex::StartupError",
                                               "Quorvex cannot start its worker thread: %1.")
                .arg(what);
        case StartupError::Cause::SignalPipe:
            // The pipe may fail because the process or the whole system has run out of file
            // descriptors. Either case gets the same advice as TooManyTargets. Any other code gets
            // only its message.
            if (error.code == boost::system::errc::too_many_files_open ||
                error.code == boost::system::errc::too_many_files_open_in_system)
                return QCoreApplication::translate(
                           "quorvex::StartupError",
                           "Quorvex cannot make its signal pipe: %1.\n\nThe open-file limit is "
                           "reached. List fewer targets, or raise the open-file limit (ulimit -n) "
                           "before starting Quorvex.")
                    .arg(QString::fromLocal8Bit(error.code.message()));
            return QCoreApplication::translate("quorvex::StartupError",
                                               "Quorvex cannot make its signal pipe: %1.")
                .arg(QString::fromLocal8Bit(error.code.message()));
        case StartupError::Cause::MetricsEndpoint:
            return QCoreApplication::translate("quorvex::StartupError",
                                               "Quorvex cannot serve metrics at %1.")
                .arg(what);
    }
    // Reached only when cause matches none of the cases above. It falls back to a generic line
    // with the exception message.
    return QCoreApplication::translate("quorvex::StartupError", "Quorvex cannot start: %1.")
        .arg(what);
}

}  // namespace quorvex
