// A scripted name server for lookup tests: a DNS server on UDP port 53 of a TestHost's address,
// run inside the host's network namespace on a thread of its own. A script per name decides how
// A queries for it are answered: with an address at once or after a delay, not at all, or with
// an error rcode (for example SERVFAIL twice, then an address). Other query types for a known
// name get an empty NOERROR answer; names without a script get NXDOMAIN. Every query is recorded
// with its arrival time, so tests can assert how often and when a name was asked for. Datagrams
// that are not a plain one-question query are counted as junk and otherwise ignored. Answers
// still due when the server is destroyed are dropped.
//
// PrivateResolver.h makes this process, and the processes it starts, ask such a server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestHost.h"

namespace quorvex::test {

// Response codes a script may answer with (RFC 1035 4.1.1).
enum class Rcode : std::uint8_t { NoError = 0, ServFail = 2, NxDomain = 3 };

// Query types (RFC 1035 3.2.2, RFC 3596 2.1).
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;

// One query as the server saw it.
struct SeenQuery {
    std::string name;  // in lower case, without the final dot
    std::uint16_t type = 0;
    std::chrono::steady_clock::time_point at;
};

// What to send back for one A query.
struct NameAnswer {
    std::chrono::milliseconds delay{0};  // after the query arrived
    Rcode rcode = Rcode::NoError;
    std::string address;  // the A record's IPv4 address; empty: an answer without records
};

// Decides the answer to an A query for one name; the index counts that name's A queries from 0.
// No value: the query is never answered.
using NameScript = std::function<std::optional<NameAnswer>(const SeenQuery&, std::size_t index)>;

// Answers every A query with `address`, `delay` after it arrived.
NameScript AnswerAddress(std::string address, std::chrono::milliseconds delay = {});
// Never answers an A query.
NameScript NeverAnswer();
// Answers the first `failures` A queries with `rcode` at once, the later ones with `address`.
NameScript FailThenAnswer(std::size_t failures, Rcode rcode, std::string address);

class NameServer {
public:
    // `names` maps names (matched without regard to case) to their scripts.
    NameServer(const TestHost& host, std::map<std::string, NameScript> names);
    ~NameServer();
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    // Empty when the server runs and a datagram reached it and came back; else why not.
    const std::string& Error() const { return error_; }
    // The address it listens on, port 53.
    const std::string& Address() const { return host_.Address(); }
    // Every query so far, in arrival order.
    std::vector<SeenQuery> Queries() const;
    // The queries of one type for `name`, in arrival order.
    std::vector<SeenQuery> QueriesFor(std::string_view name, std::uint16_t type = kTypeA) const;
    // Waits until at least n A queries for `name` arrived; false on timeout.
    bool WaitForQueries(std::string_view name, std::size_t n,
                        std::chrono::milliseconds timeout) const;
    // Datagrams ignored as malformed so far.
    std::size_t JunkCount() const;

private:
    // A new test host's link can drop its first datagrams while the kernel is still bringing
    // it up (seen on a loaded machine); the server counts as started once a datagram went there
    // and back. Empty when one did; else the error.
    std::string CheckPath() const;
    void Run(int socket);
    std::optional<NameAnswer> Decide(const SeenQuery& query);

    const TestHost& host_;
    std::map<std::string, NameScript> names_;    // keys in lower case
    std::map<std::string, std::size_t> aCount_;  // A queries per known name; the server thread's
    std::string error_;
    mutable std::mutex mutex_;
    mutable std::condition_variable seen_;
    std::vector<SeenQuery> queries_;
    std::size_t junk_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorvex::test
