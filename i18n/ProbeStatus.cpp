#include "i18n/ProbeStatus.h"

#include <netdb.h>

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "probe/DelayTimeProbe.h"

namespace quorvex {

QString ProbeStatusText(const ProbeStatistics& statistics) {
    switch (statistics.state) {
        case ProbeState::Resolving:
            return QCoreApplication::translate("quorvex::ProbeStatus", "looking the name up");
        case ProbeState::LookupFailed:
            // An address whose zone names no interface waits like a name that does not resolve,
            // but has no lookup error to tell.
            if (statistics.lookupError == 0)
                return QCoreApplication::translate("quorvex::ProbeStatus",
                                                   "%1; trying again every %2 s")
                    .arg(ProbeProblemText(statistics))
                    .arg(std::chrono::seconds(DelayTimeProbe::kLookupRetry).count());
            return QCoreApplication::translate("quorvex::ProbeStatus",
                                               "lookup failed: %1; trying again every %2 s")
                .arg(QString::fromLocal8Bit(::gai_strerror(statistics.lookupError)))
                .arg(std::chrono::seconds(DelayTimeProbe::kLookupRetry).count());
        case ProbeState::Probing:
            return ProbeProblemText(statistics);
        case ProbeState::Idle:
            return {};
    }
    return {};
}

QString ProbeProblemText(const ProbeStatistics& statistics) {
    switch (statistics.problem) {
        case 0:
            return {};
        case ENETUNREACH:
            // What the kernel says when no route leads there; for IPv6 most often because the
            // machine has no IPv6 connectivity at all.
            if (statistics.addressFamily == 6)
                return QCoreApplication::translate("quorvex::ProbeStatus",
                                                   "no IPv6 route to the address");
            return QCoreApplication::translate("quorvex::ProbeStatus", "network is unreachable");
        case EHOSTUNREACH:
            return QCoreApplication::translate("quorvex::ProbeStatus", "no route to host");
        case ENODEV:
            return QCoreApplication::translate("quorvex::ProbeStatus",
                                               "no such network interface (the address's zone)");
        case EADDRNOTAVAIL:
            // No source address of the family: for IPv6 the machine's IPv6 is switched off
            // (net.ipv6.conf.all.disable_ipv6), which leaves not even ::1.
            if (statistics.addressFamily == 6)
                return QCoreApplication::translate("quorvex::ProbeStatus",
                                                   "IPv6 is switched off on this system");
            return QCoreApplication::translate("quorvex::ProbeStatus",
                                               "no local address to send from");
        case EAFNOSUPPORT:
            return QCoreApplication::translate("quorvex::ProbeStatus", "no IPv6 on this system");
        default:
            return QString::fromLocal8Bit(std::generic_category().message(statistics.problem));
    }
}

QString LocalWallTimeText(ProbeClock::WallTime at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ProbeMoveText(const ProbeHistory::Move& move) {
    //: A host name, looked up again, named another address: when, the old and the new address.
    return QCoreApplication::translate("quorvex::ProbeStatus", "moved at %1: %2 -> %3")
        .arg(LocalWallTimeText(move.at), QString::fromStdString(move.from.to_string()),
             QString::fromStdString(move.to.to_string()));
}

QStringList ProbeNoteLines(const ProbeStatistics& statistics, const ProbeHistory& history,
                           std::size_t moves) {
    QStringList lines;
    if (QString status = ProbeStatusText(statistics); !status.isEmpty())
        lines.append(std::move(status));
    if (moves == 0 || history.MoveCount() == 0) return lines;
    const std::vector<ProbeHistory::Move> all = history.Moves();
    const std::size_t shown = std::min(moves, all.size());
    for (std::size_t i = 0; i < shown; ++i) lines.append(ProbeMoveText(all[all.size() - 1 - i]));
    return lines;
}

}  // namespace quorvex
