// Looks host names up without holding anything else up: a few threads of its own run
// getaddrinfo(), and each result is handed back to the I/O context that asked, where the
// handler runs. A lookup that takes long (a name server that never answers holds glibc for its
// whole timeout) ties up one of those threads, never the I/O thread, the window or shutdown.
//
// First lookups go before repeated ones, so names that failed and are retried cannot keep
// a name asked for the first time waiting.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "probe/Asio.h"
#include "probe/NameLookup.h"

namespace quorvex {

class HostLookup final : public NameLookup {
public:
    // At most this many lookups run at once; a thread is made only when one is needed.
    static constexpr std::size_t kMaxThreads = 8;

    explicit HostLookup(boost::asio::io_context& io, std::size_t maxThreads = kMaxThreads);
    // Lookups not yet started are dropped and no handler is called any more; those under way
    // finish on their own threads, which then end.
    ~HostLookup() override;
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Looks up the IPv4 and IPv6 addresses of `name` (any interfaces up or not: no
    // AI_ADDRCONFIG) and posts `handler` with the outcome to the I/O context.
    void Resolve(std::string name, Handler handler, Priority priority) override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex
