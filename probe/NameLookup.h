// Looking a host name up, for a probe whose target is no address.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "probe/Asio.h"

namespace quorvex {

class NameLookup {
public:
    // The lookup's getaddrinfo() error (an EAI_* value) or 0, and the addresses found, in the
    // resolver's order.
    using Handler =
        std::function<void(int error, const std::vector<boost::asio::ip::address>& addresses)>;
    // First lookups go before repeated ones, so names that keep failing cannot hold up a name
    // asked for the first time.
    enum class Priority { First, Retry };

    virtual ~NameLookup() = default;
    // Looks `name` up and calls `handler` with the outcome where the probes' work runs (the I/O
    // thread), unless this lookup service is gone by then.
    virtual void Resolve(std::string name, Handler handler, Priority priority) = 0;
};

}  // namespace quorvex
