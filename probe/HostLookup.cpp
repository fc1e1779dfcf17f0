#include "probe/HostLookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvex {

namespace {

// A thread without work for this long ends; the next lookup makes a new one.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

struct Job {
    std::string name;
    NameLookup::Handler handler;
};

// getaddrinfo() for every IPv4 and IPv6 address of `name`, each once.
std::pair<int, std::vector<boost::asio::ip::address>> LookUp(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address instead of one per socket type
    addrinfo* results = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
    if (error != 0) return {error, {}};
    std::vector<boost::asio::ip::address> addresses;
    for (const addrinfo* r = results; r; r = r->ai_next) {
        boost::asio::ip::address address;
        if (r->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            address = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (r->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(r->ai_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            address = boost::asio::ip::address_v6(bytes, in6->sin6_scope_id);
        } else {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(results);
    return {0, addresses};
}

}  // namespace

// What the lookup threads share with the owner. The threads hold it too, so it outlives an owner
// destroyed while a lookup still runs.
struct HostLookup::Shared {
    std::mutex mutex;
    std::condition_variable work;
    boost::asio::io_context* io;  // null once the owner is gone: results are dropped
    std::deque<Job> first, retries;
    // While a lookup is pending, its result is work still to come for the I/O context: run()
    // must not return for want of work. Held here, not by the jobs, so that a lookup that
    // outlives its owner never touches a context that may be gone.
    std::size_t pending = 0;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> busy;
    std::size_t threads = 0, idle = 0;
    const std::size_t maxThreads;

    Shared(boost::asio::io_context& context, std::size_t max) : io(&context), maxThreads(max) {}

    // Under the mutex, while `io` is set.
    void Started() {
        if (pending++ == 0) busy.emplace(io->get_executor());
    }
    void Finished() {
        if (--pending == 0) busy.reset();
    }

    static void Serve(const std::shared_ptr<Shared>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            const bool woken = self->work.wait_for(lock, kIdleLifetime, [&] {
                return !self->io || !self->first.empty() || !self->retries.empty();
            });
            --self->idle;
            if (!self->io || !woken) break;
            auto& queue = self->first.empty() ? self->retries : self->first;
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            auto [error, addresses] = LookUp(job.name);
            lock.lock();
            if (!self->io) break;
            boost::asio::post(*self->io,
                              [handler = std::move(job.handler), error = error,
                               addresses = std::move(addresses)] { handler(error, addresses); });
            self->Finished();
        }
        --self->threads;
    }
};

HostLookup::HostLookup(boost::asio::io_context& io, std::size_t maxThreads)
    : shared_(std::make_shared<Shared>(io, maxThreads == 0 ? 1 : maxThreads)) {}

HostLookup::~HostLookup() {
    std::lock_guard lock(shared_->mutex);
    shared_->io = nullptr;
    shared_->first.clear();
    shared_->retries.clear();
    shared_->busy.reset();
    shared_->pending = 0;
    shared_->work.notify_all();
}

void HostLookup::Resolve(std::string name, Handler handler, Priority priority) {
    std::lock_guard lock(shared_->mutex);
    auto& queue = priority == Priority::First ? shared_->first : shared_->retries;
    queue.push_back({std::move(name), std::move(handler)});
    shared_->Started();
    if (shared_->idle > 0) {
        shared_->work.notify_one();
        return;
    }
    if (shared_->threads >= shared_->maxThreads) return;  // a busy thread takes it next
    try {
        // Detached: a thread can sit in getaddrinfo() for many seconds, and nothing may wait
        // for it, neither shutdown nor the owner's destructor.
        std::thread([shared = shared_] { Shared::Serve(shared); }).detach();
        ++shared_->threads;
    } catch (const std::system_error&) {
        if (shared_->threads > 0) return;  // a running thread takes the job later
        // No thread to run it: the lookup fails now, like one the resolver could not start.
        boost::asio::post(*shared_->io,
                          [handler = std::move(queue.back().handler)] { handler(EAI_AGAIN, {}); });
        queue.pop_back();
        shared_->Finished();
    }
}

}  // namespace quorvex
