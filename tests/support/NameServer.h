// A scripted name server for lookup tests: a DNS server on UDP port 53 of a TestHost's address,
// run inside the host's network namespace on a thread of its own. A script per name decides how
// A and AAAA queries for it are answered: with its addresses (IPv4 ones in A records, IPv6 ones
// in AAAA records) at once or after a delay, not at all, or with an error rcode (for example
// SERVFAIL twice, then an address). A test may change a name's script while the server runs
// (SetScript), so a name can move to new addresses between lookups. Other query types for a known
// name get an empty NOERROR answer; names without a script get NXDOMAIN. Every query is recorded
// with its type and arrival time, so tests can assert how often and when a name was asked for.
// Datagrams that are not a plain one-question query are counted as junk and otherwise ignored.
// Answers still due when the server is destroyed are dropped.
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
#include <utility>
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

// What to send back for one A or AAAA query.
struct NameAnswer {
    std::chrono::milliseconds delay{0};  // after the query arrived
    Rcode rcode = Rcode::NoError;
    // The name's addresses: its IPv4 ones answer an A query and its IPv6 ones an AAAA query, a
    // record each, in this order. None of the query's family: an answer without records.
    std::vector<std::string> addresses;
};

// Decides the answer to an A or AAAA query for one name (SeenQuery::type tells which); the index
// counts that name's queries of that type from 0, since the script was set. No value: the query
// is never answered.
using NameScript = std::function<std::optional<NameAnswer>(const SeenQuery&, std::size_t index)>;

// Answers every A and AAAA query with `address` (IPv4 or IPv6), `delay` after it arrived: a
// query of the other family gets an answer without records.
NameScript AnswerAddress(std::string address, std::chrono::milliseconds delay = {});
// The same with several addresses, of either family or both.
NameScript AnswerAddresses(std::vector<std::string> addresses,
                           std::chrono::milliseconds delay = {});
// Never answers an A or AAAA query.
NameScript NeverAnswer();
// Answers the first `failures` queries of each type with `rcode` at once, the later ones with
// `address`.
NameScript FailThenAnswer(std::size_t failures, Rcode rcode, std::string address);

class NameServer {
public:
    // `names` maps names (matched without regard to case) to their scripts; a name with an empty
    // script is unknown.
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
    // Waits until at least n queries of `type` for `name` arrived; false on timeout.
    bool WaitForQueries(std::string_view name, std::size_t n, std::chrono::milliseconds timeout,
                        std::uint16_t type = kTypeA) const;
    // Gives `name` a new script for the queries that arrive from now on (its indexes count from
    // 0 again); an empty script removes the name, which then gets NXDOMAIN.
    void SetScript(std::string_view name, NameScript script);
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
    std::string error_;
    mutable std::mutex mutex_;
    // Under mutex_, as SetScript may change them while the server runs:
    std::map<std::string, NameScript> names_;  // keys in lower case
    // Queries per name and type since the name's script was set.
    std::map<std::pair<std::string, std::uint16_t>, std::size_t> counts_;
    mutable std::condition_variable seen_;
    std::vector<SeenQuery> queries_;
    std::size_t junk_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorvex::test
