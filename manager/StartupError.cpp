/*
 * Builds a start-up error whose message is the code's message, with `what` and a colon before it
 * when `what` is not empty.
 */
#include "manager/StartupError.h"

namespace quorvex {

StartupError::StartupError(Cause cause, boost::system::error_code code, const std::string& what,
                           boost::system::error_code datagramError)
    : std::runtime_error(what.empty() ? code.message() : what + ": " + code.message()),
      cause(cause),
      code(code),
      datagramError(datagramError) {}

}  // namespace quorvex
