#include "i18n/StartupError.h"

#include <QCoreApplication>
#include <boost/system/system_error.hpp>
#include <system_error>

#include "manager/SignalPipe.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

namespace {

bool IsErrno(const boost::system::error_code& code, std::initializer_list<int> values) {
    if (code.category() != boost::system::system_category()) return false;
    for (int value : values)
        if (code.value() == value) return true;
    return false;
}

}  // namespace

QString StartupErrorText(const std::exception& error) {
    const QString program = QCoreApplication::applicationFilePath();
    const QString what = QString::fromLocal8Bit(error.what());
    if (const auto* none = dynamic_cast<const NoIcmpSocket*>(&error)) {
        return QCoreApplication::translate(
                   "quorvex::StartupError",
                   "Quorvex cannot open an ICMP socket. This system lets your groups open no ICMP "
                   "datagram socket (%1), and this program may open no raw ICMP socket (%2).\n\n"
                   "Either allow unprivileged ICMP, now and at every boot:\n\n"
                   "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
                   "    echo 'net.ipv4.ping_group_range = 0 2147483647' | sudo tee %3\n\n"
                   "or grant the program the CAP_NET_RAW capability once:\n\n"
                   "    sudo setcap cap_net_raw=ep %4\n\n"
                   "or run Quorvex as root.")
            .arg(QString::fromStdString(none->datagramError.message()),
                 QString::fromStdString(none->rawError.message()),
                 QLatin1String(kPingGroupRangeDropIn), program);
    }
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        if (IsErrno(system->code(), {EMFILE, ENFILE}))
            return QCoreApplication::translate(
                       "quorvex::StartupError",
                       "Quorvex cannot open a socket for every target of its list: %1.\n\n"
                       "Each target needs one open file; the limit is reached. List fewer "
                       "targets, or raise the open-file limit (ulimit -n) before starting "
                       "Quorvex.")
                .arg(what);
        return QCoreApplication::translate("quorvex::StartupError",
                                           "Quorvex cannot set up its network I/O: %1.")
            .arg(what);
    }
    if (const auto* pipe = dynamic_cast<const SignalPipeError*>(&error)) {
        const QString cause = QString::fromLocal8Bit(pipe->code().message());
        if (pipe->code() == std::errc::too_many_files_open ||
            pipe->code() == std::errc::too_many_files_open_in_system)
            return QCoreApplication::translate(
                       "quorvex::StartupError",
                       "Quorvex cannot make its signal pipe: %1.\n\nThe open-file limit is "
                       "reached. List fewer targets, or raise the open-file limit (ulimit -n) "
                       "before starting Quorvex.")
                .arg(cause);
        return QCoreApplication::translate("quorvex::StartupError",
                                           "Quorvex cannot make its signal pipe: %1.")
            .arg(cause);
    }
    if (dynamic_cast<const std::system_error*>(&error))
        return QCoreApplication::translate("quorvex::StartupError",
                                           "Quorvex cannot start its worker thread: %1.")
            .arg(what);
    return QCoreApplication::translate("quorvex::StartupError", "Quorvex cannot start: %1.")
        .arg(what);
}

}  // namespace quorvex
