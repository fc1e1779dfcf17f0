// What the command line chose for the window beyond Qt's own options; the program fills it in
// and hands it to the window module with the run.
#pragma once

namespace quorvex {

struct WindowOptions {
    bool notify = false;  // --notify: desktop notifications when targets go down and come back
};

}  // namespace quorvex
