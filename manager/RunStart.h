// How a view starts the run's probing. The program opens the sockets before anything else loads
// and hands its view this starter; the view calls Start once it is ready to show the figures
// (the window: once it holds the single-instance guard, so a second start that only brings the
// first window to the front sends nothing and binds no port).
#pragma once

#include <optional>

#include "manager/DelayTimeMgr.h"
#include "manager/StartupError.h"

namespace quorvex {

class RunStart {
public:
    struct Outcome {
        DelayTimeMgr* manager = nullptr;      // running; it outlives the view
        std::optional<StartupError> failure;  // else why the run cannot probe
    };

    virtual ~RunStart() = default;
    // Builds the probe manager on the opened sockets, starts it and whatever serves beside it
    // (the metrics endpoint). Once.
    virtual Outcome Start() = 0;
};

}  // namespace quorvex
