#include "i18n/ProbeStatus.h"

#include <netdb.h>

#include <QCoreApplication>

#include "probe/DelayTimeProbe.h"

namespace quorvex {

QString ProbeStatusText(const ProbeStatistics& statistics) {
    switch (statistics.state) {
        case ProbeState::Resolving:
            return QCoreApplication::translate("quorvex::ProbeStatus", "looking the name up");
        case ProbeState::LookupFailed:
            return QCoreApplication::translate("quorvex::ProbeStatus",
                                               "lookup failed: %1; trying again every %2 s")
                .arg(QString::fromLocal8Bit(::gai_strerror(statistics.lookupError)))
                .arg(std::chrono::seconds(DelayTimeProbe::kLookupRetry).count());
        case ProbeState::Idle:
        case ProbeState::Probing:
            return {};
    }
    return {};
}

}  // namespace quorvex
