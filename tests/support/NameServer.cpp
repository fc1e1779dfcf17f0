/*
 * Runs a scripted DNS server on a thread that has entered a test host's network namespace. The
 * constructor starts that thread, blocks until it reports whether UDP port 53 could be bound, then
 * echoes a probe datagram through it to confirm the path. Run parses each query with ParseQuery,
 * records it, asks Decide for a scripted answer, and queues the bytes from BuildResponse in a heap
 * ordered by due time. The public accessors, SetScript and Run share names_, counts_, queries_ and
 * junk_ under mutex_, with seen_ signalled after each query or junk datagram. The destructor wakes
 * Run through the stop pipe and joins it, so any queued answers are discarded.
 */
#include "tests/support/NameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <queue>

namespace quorvex::test {

namespace {

using Clock = std::chrono::steady_clock;

// A DNS message starts with a 12-byte header (RFC 1035 4.1.1), 16-bit fields, big-endian:
//
//   bytes  0-1   ID
//   bytes  2-3   QR (1 bit) | Opcode (4) | AA | TC | RD | RA | Z (3) | RCODE (4)
//   bytes  4-5   QDCOUNT     bytes  6-7   ANCOUNT
//   bytes  8-9   NSCOUNT     bytes 10-11  ARCOUNT
//
// A query then holds one question: QNAME as length-prefixed labels ending in a zero length
// (RFC 1035 3.1), QTYPE and QCLASS, 16 bits each.
constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kFlagResponse = 0x8000;
// Bits 11-14 hold the opcode; any nonzero value is not a standard query and is treated as junk.
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kFlagAuthoritative = 0x0400;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr std::uint16_t kFlagRecursionAvailable = 0x0080;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kMaxNameSize = 255;  // on the wire, length bytes included (RFC 1035 3.1)
constexpr std::size_t kMaxLabelSize = 63;

// The parsed question; `end` lets BuildResponse copy the question bytes exactly as they arrived.
struct Question {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::string name;  // lower case, labels joined by '.'
    std::uint16_t type = 0;
    std::size_t end = 0;  // offset just past QCLASS
};

// Reads a big-endian 16-bit field; the caller must guarantee that two bytes are readable at p.
std::uint16_t NetworkShort(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void Append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The question of a standard query with exactly one question for class IN; anything else is
// junk. Queries carry no compression pointers, so a name made of them is junk too. Extra
// records (an EDNS OPT record, RFC 6891) are allowed and ignored.
std::optional<Question> ParseQuery(const std::uint8_t* data, std::size_t size) {
    // This also catches an empty datagram, which then counts as junk.
    if (size < kHeaderSize) return std::nullopt;
    Question q;
    q.id = NetworkShort(data);
    q.flags = NetworkShort(data + 2);
    if ((q.flags & kFlagResponse) || (q.flags & kOpcodeMask)) return std::nullopt;
    // QDCOUNT must be 1 and ANCOUNT and NSCOUNT 0; ARCOUNT is not checked, which lets an OPT
    // record through.
    if (NetworkShort(data + 4) != 1 || NetworkShort(data + 6) != 0 || NetworkShort(data + 8) != 0)
        return std::nullopt;
    std::size_t at = kHeaderSize;
    for (;;) {
        // If 255 name bytes are already used and no zero length has come yet, the name is too
        // long. For example, labels of 63, 63, 63 and 62 bytes take 64+64+64+63 = 255 bytes, so
        // the final zero would be byte 256 and the name is rejected.
        if (at >= size || at - kHeaderSize >= kMaxNameSize) return std::nullopt;
        const std::size_t length = data[at++];
        if (length == 0) break;
        // A compression pointer starts with a byte of 0xC0 (192) or more, so it fails the 63
        // limit. Because at never exceeds size here, size - at cannot wrap.
        if (length > kMaxLabelSize || size - at < length) return std::nullopt;
        if (!q.name.empty()) q.name += '.';
        q.name += Lower({reinterpret_cast<const char*>(data + at), length});
        at += length;
    }
    // QTYPE and QCLASS need four more bytes.
    if (size - at < 4) return std::nullopt;
    q.type = NetworkShort(data + at);
    if (NetworkShort(data + at + 2) != kClassIn) return std::nullopt;
    q.end = at + 4;
    return q;
}

// The records of the query's type among `addresses`: A records for the IPv4 ones (RDATA 4
// bytes), AAAA records for the IPv6 ones (16 bytes, RFC 3596 2.2).
std::vector<std::vector<std::uint8_t>> RecordData(std::uint16_t type,
                                                  const std::vector<std::string>& addresses) {
    // Addresses of the other family are skipped, and a type other than A or AAAA yields no records
    // at all.
    std::vector<std::vector<std::uint8_t>> records;
    for (const std::string& address : addresses) {
        // Sixteen bytes is enough for either family; an A record takes only the first four.
        std::uint8_t bytes[16];
        if (type == kTypeA && ::inet_pton(AF_INET, address.c_str(), bytes) == 1)
            records.emplace_back(bytes, bytes + 4);
        else if (type == kTypeAaaa && ::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
            records.emplace_back(bytes, bytes + 16);
    }
    return records;
}

// The answer to `query` (the datagram it came in): its question, and a record for each of
// `addresses` that the question's type asks for.
std::vector<std::uint8_t> BuildResponse(const std::uint8_t* query, const Question& question,
                                        Rcode rcode, const std::vector<std::string>& addresses) {
    // The records are built first because their count goes into ANCOUNT in the header.
    const auto records = RecordData(question.type, addresses);
    std::vector<std::uint8_t> out;
    Append16(out, question.id);
    // RD is copied from the query and the rcode fills the low four bits. A NOERROR reply to a
    // query with RD set gives 0x8000|0x0400|0x0100|0x0080 = 0x8580, and SERVFAIL gives 0x8582.
    Append16(out, static_cast<std::uint16_t>(kFlagResponse | kFlagAuthoritative |
                                             (question.flags & kFlagRecursionDesired) |
                                             kFlagRecursionAvailable |
                                             static_cast<std::uint16_t>(rcode)));
    Append16(out, 1);                                           // QDCOUNT
    Append16(out, static_cast<std::uint16_t>(records.size()));  // ANCOUNT
    Append16(out, 0);                                           // NSCOUNT
    Append16(out, 0);                                           // ARCOUNT
    // Everything from offset 12 up to QCLASS is echoed, including the original case of the name.
    // Anything after it, such as an OPT record, is left out, which keeps ARCOUNT 0 correct.
    out.insert(out.end(), query + kHeaderSize, query + question.end);
    for (const auto& data : records) {
        // 0xC000 | 12 gives 0xC00C, a pointer to offset 12, where the question's name begins.
        Append16(out, 0xC000 | kHeaderSize);  // the name: a pointer to the question's
        Append16(out, question.type);
        Append16(out, kClassIn);
        Append16(out, 0);  // TTL, 32 bits: 0, nobody is to keep it
        Append16(out, 0);
        Append16(out, static_cast<std::uint16_t>(data.size()));  // RDLENGTH
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// What the server sends straight back, uncounted: the path check's datagram. As a DNS message
// it would be junk (its opcode field reads 13).
constexpr std::string_view kPathCheck = "quorvex path check";

// operator> together with std::greater keeps the answer that is due soonest at the top of the
// heap.
struct PendingAnswer {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
    sockaddr_in to;
    bool operator>(const PendingAnswer& other) const { return due > other.due; }
};

}  // namespace

NameScript AnswerAddress(std::string address, std::chrono::milliseconds delay) {
    return AnswerAddresses({std::move(address)}, delay);
}

NameScript AnswerAddresses(std::vector<std::string> addresses, std::chrono::milliseconds delay) {
    // The index is ignored, so every query gets the same addresses after the same delay.
    return [addresses = std::move(addresses), delay](const SeenQuery&, std::size_t) {
        return std::optional<NameAnswer>(NameAnswer{delay, Rcode::NoError, addresses});
    };
}

NameScript NeverAnswer() {
    return [](const SeenQuery&, std::size_t) { return std::optional<NameAnswer>(); };
}

// Index counts per name and type, so with failures = 2 the queries of each type with index 0 and 1
// get rcode and the third gets the address. All of these answers go out at once.
NameScript FailThenAnswer(std::size_t failures, Rcode rcode, std::string address) {
    return [failures, rcode, address = std::move(address)](const SeenQuery&, std::size_t index) {
        if (index < failures) return std::optional<NameAnswer>(NameAnswer{{}, rcode, {}});
        return std::optional<NameAnswer>(NameAnswer{{}, Rcode::NoError, {address}});
    };
}

NameServer::NameServer(const TestHost& host, std::map<std::string, NameScript> names)
    : host_(host) {
    // Keys are lowercased, and when two keys differ only in case, emplace keeps whichever comes
    // first in map order. Entries with an empty script are left out, so those names answer
    // NXDOMAIN.
    for (auto& [name, script] : names)
        if (script) names_.emplace(Lower(name), std::move(script));
    const int netnsFd = host_.OpenNamespace();
    if (netnsFd < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = "cannot open the test host's namespace";
        if (netnsFd >= 0) ::close(netnsFd);
        return;
    }
    std::promise<std::string> started;
    auto startError = started.get_future();
    // The thread takes ownership of netnsFd and closes it. The lambda is mutable so it can call
    // set_value on the promise it captured by move.
    thread_ = std::thread([this, netnsFd, started = std::move(started)]() mutable {
        // setns(2) moves only this thread into the test host's namespace; the socket opened
        // afterwards belongs to it.
        std::string error;
        int fd = -1;
        if (::setns(netnsFd, CLONE_NEWNET) != 0) {
            error = std::string("setns failed: ") + std::strerror(errno);
        } else {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(53);
            ::inet_pton(AF_INET, host_.Address().c_str(), &local.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                error = "cannot bind UDP port 53 in the test host: " +
                        std::string(std::strerror(errno));
        }
        ::close(netnsFd);
        // The result is reported before Run starts, so the constructor blocking on the future is
        // released even though the thread keeps serving.
        started.set_value(error);
        if (error.empty()) Run(fd);
        if (fd >= 0) ::close(fd);
    });
    // This blocks until the thread has either bound the socket or failed to.
    error_ = startError.get();
    // The check runs from the constructing thread, outside the host's namespace, which is where
    // clients send from.
    if (error_.empty()) error_ = CheckPath();
}

std::string NameServer::CheckPath() const {
    // Connecting the socket means recv only accepts datagrams coming from the server's address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    ::inet_pton(AF_INET, Address().c_str(), &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return "cannot open a socket to check the path to the name server";
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool back = false;
    // The probe is resent every 50 ms until an exact echo of the same length and bytes arrives, or
    // the 5 s run out.
    while (!back && Clock::now() < deadline) {
        [[maybe_unused]] auto sent = ::send(fd, kPathCheck.data(), kPathCheck.size(), 0);
        pollfd in{fd, POLLIN, 0};
        char echo[64];
        back = ::poll(&in, 1, 50) == 1 &&
               ::recv(fd, echo, sizeof echo, 0) == static_cast<ssize_t>(kPathCheck.size()) &&
               kPathCheck == std::string_view(echo, kPathCheck.size());
    }
    ::close(fd);
    return back ? "" : "no datagram went to the name server and back within 5 s";
}

NameServer::~NameServer() {
    // The write end is open only if pipe2 succeeded. The byte wakes Run's ppoll, and Run then
    // returns.
    if (stopPipe_[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] auto written = ::write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Both pipe ends are closed only after the join, so Run never polls a closed descriptor.
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

std::vector<SeenQuery> NameServer::Queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<SeenQuery> NameServer::QueriesFor(std::string_view name, std::uint16_t type) const {
    const std::string wanted = Lower(name);
    std::lock_guard lock(mutex_);
    std::vector<SeenQuery> out;
    // Copying under the lock gives callers a snapshot that Run cannot change afterwards.
    std::copy_if(queries_.begin(), queries_.end(), std::back_inserter(out),
                 [&](const SeenQuery& q) { return q.name == wanted && q.type == type; });
    return out;
}

bool NameServer::WaitForQueries(std::string_view name, std::size_t n,
                                std::chrono::milliseconds timeout, std::uint16_t type) const {
    const std::string wanted = Lower(name);
    std::unique_lock lock(mutex_);
    // The predicate recounts every time it wakes; Run notifies after each query and each junk
    // datagram. On timeout the predicate's last value is returned.
    return seen_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   queries_.begin(), queries_.end(),
                   [&](const SeenQuery& q) { return q.name == wanted && q.type == type; })) >= n;
    });
}

void NameServer::SetScript(std::string_view name, NameScript script) {
    const std::string key = Lower(name);
    std::lock_guard lock(mutex_);
    // Both counts are cleared under the same lock as the script swap. Since Decide reads script
    // and count together, any query sees either the old pair or the new script with indexes
    // starting again at 0.
    for (const std::uint16_t type : {kTypeA, kTypeAaaa}) counts_.erase({key, type});
    if (script)
        names_.insert_or_assign(key, std::move(script));
    else
        names_.erase(key);
}

std::size_t NameServer::JunkCount() const {
    std::lock_guard lock(mutex_);
    return junk_;
}

// An unknown name gets NXDOMAIN for every type. A known name with another type gets the default
// NameAnswer: NOERROR with no records, sent at once.
std::optional<NameAnswer> NameServer::Decide(const SeenQuery& query) {
    NameScript script;
    std::size_t index;
    {
        std::lock_guard lock(mutex_);
        const auto known = names_.find(query.name);
        if (known == names_.end()) return NameAnswer{{}, Rcode::NxDomain, {}};
        if (query.type != kTypeA && query.type != kTypeAaaa) return NameAnswer{};
        script = known->second;
        // Post-increment means the first query for a name and type gets index 0.
        index = counts_[{query.name, query.type}]++;
    }
    // Outside the lock: a script may ask the server what it saw.
    return script(query, index);
}

void NameServer::Run(int socket) {
    // The heap lives only inside Run, so answers not yet due vanish when Run returns.
    std::priority_queue<PendingAnswer, std::vector<PendingAnswer>, std::greater<>> pending;
    for (;;) {
        // Send what is due, then sleep until the next answer is due or a datagram arrives.
        const auto now = Clock::now();
        // Every answer whose time has come is sent; failures of sendto are ignored.
        while (!pending.empty() && pending.top().due <= now) {
            const PendingAnswer& p = pending.top();
            ::sendto(socket, p.bytes.data(), p.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
            pending.pop();
        }
        // With nothing queued, ppoll waits at most 1 s. Otherwise it waits until the next answer
        // is due: one due in 1.5 s gives {1, 500000000}.
        timespec wait{1, 0};
        if (!pending.empty()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(pending.top().due -
                                                                                 Clock::now())
                                .count();
            wait = ns <= 0 ? timespec{0, 0} : timespec{ns / 1000000000, ns % 1000000000};
        }
        pollfd fds[2] = {{socket, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // An interrupted ppoll simply goes round the loop again; any other error ends the server.
        if (::ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;

        // 65536 bytes holds any UDP payload, so a datagram is never truncated before it is parsed.
        std::uint8_t datagram[65536];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(socket, datagram, sizeof datagram, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        // The arrival time is taken right after recvfrom, so a scripted delay is measured from
        // arrival and not from the end of parsing.
        const auto arrived = Clock::now();
        if (n < 0) continue;
        // The path probe is echoed before parsing, so it never counts as junk or as a query.
        if (std::string_view(reinterpret_cast<const char*>(datagram),
                             static_cast<std::size_t>(n)) == kPathCheck) {
            ::sendto(socket, datagram, static_cast<std::size_t>(n), 0,
                     reinterpret_cast<const sockaddr*>(&from), sizeof from);
            continue;
        }
        const auto question = ParseQuery(datagram, static_cast<std::size_t>(n));
        if (!question) {
            {
                std::lock_guard lock(mutex_);
                ++junk_;
            }
            seen_.notify_all();
            continue;
        }

        // The query is recorded before Decide runs, so a script calling Queries() sees it. Queries
        // that end in NXDOMAIN or are never answered are recorded as well.
        const SeenQuery query{question->name, question->type, arrived};
        {
            std::lock_guard lock(mutex_);
            queries_.push_back(query);
        }
        seen_.notify_all();
        // With no value nothing is queued and the query goes unanswered. A zero delay is sent at
        // the top of the next loop pass, since its due time has already passed.
        if (const auto answer = Decide(query))
            pending.push({arrived + answer->delay,
                          BuildResponse(datagram, *question, answer->rcode, answer->addresses),
                          from});
    }
}

}  // namespace quorvex::test
