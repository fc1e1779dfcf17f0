// What one client may cost the Prometheus endpoint. The defaults are for real use; tests shorten
// the timeouts to watch them act.
#pragma once

#include <chrono>
#include <cstddef>

namespace quorvex {

struct ServerLimits {
    // Request line and header fields together: Prometheus and curl send well under 1 KiB, and
    // 8 KiB is what common servers allow.
    std::size_t maxHeaderBytes = 8 * 1024;
    // Nothing here reads a body; a small one is read and dropped so the connection stays usable.
    std::size_t maxBodyBytes = 4 * 1024;
    // From a request's first byte to its last, and from a connect to the first byte: real
    // clients send a request at once and in one go, so this only cuts off slow or silent ones.
    std::chrono::milliseconds requestTimeout{5000};
    // Between requests on a kept-alive connection: longer than a 60 s scrape interval, the
    // longest common one, so a scraper keeps its connection from one scrape to the next.
    std::chrono::milliseconds idleTimeout{75000};
    // For a whole response: a few MB of exposition (thousands of targets) to a scraper across a
    // slow link; a client that stops reading is cut off after it.
    std::chrono::milliseconds writeTimeout{10000};
    // A scraper or two and a few people with curl. When all are taken, a new connection closes
    // the one that has waited longest between requests; when none waits so, the new one is
    // closed at once. This bounds the descriptors and the request buffers clients can take, and
    // a client holding connections open idle cannot keep a scraper out.
    std::size_t maxConnections = 64;
    // The responses still being written, together: two scrapes of 20 000 targets (about 37 MB
    // each, most of it their histograms) fit. A new response that would go beyond it closes the
    // connections whose responses have waited longest until it fits; it is itself always written,
    // even alone beyond it. So readers that stop reading cannot make the process hold a response
    // for each of them.
    std::size_t maxHeldResponseBytes = 80 * 1024 * 1024;
    // When accept fails for want of descriptors or memory, the connection stays queued and the
    // listening socket stays readable; waiting this long before the next try keeps the server's
    // thread from spinning until something is freed.
    std::chrono::milliseconds acceptPause{200};
};

}  // namespace quorvex
