// Why a run cannot start probing: the one error every start-up step throws, caught in one place
// (the program's start, app/main.cpp) and shown by the view in the user's language
// (i18n/StartupErrorText).
#pragma once

#include <boost/system/error_code.hpp>
#include <stdexcept>
#include <string>

namespace quorvex {

class StartupError : public std::runtime_error {
public:
    enum class Cause {
        NoIcmpSocket,     // neither kind of ICMP socket opens (datagramError, code: raw's refusal)
        TooManyTargets,   // the open-file limit leaves no socket for every target
        NetworkIo,        // the I/O service or a socket cannot be set up
        WorkerThread,     // the worker thread cannot start
        SignalPipe,       // the signal pipe cannot be made
        MetricsEndpoint,  // the metrics endpoint cannot listen (what(): where)
    };

    StartupError(Cause cause, boost::system::error_code code, const std::string& what,
                 boost::system::error_code datagramError = {});

    const Cause cause;
    const boost::system::error_code code;
    // NoIcmpSocket: why the datagram socket was refused (`code` says why the raw one was).
    const boost::system::error_code datagramError;
};

}  // namespace quorvex
