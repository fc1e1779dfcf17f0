#include "probe/IcmpSocket.h"

#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

std::string_view SocketKindName(IcmpSocketKind kind) {
    return kind == IcmpSocketKind::Datagram ? "datagram" : "raw";
}

UniqueFd OpenIcmpSocket(IcmpSocketKind kind, IpFamily family) {
    const int type = kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    const bool v6 = family == IpFamily::V6;
    const std::string what = "socket(" + std::string(SocketKindName(kind)) + (v6 ? ", IPv6)" : ")");
    UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC,
                         v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
    if (!fd) throw boost::system::system_error(errno, boost::system::system_category(), what);
    if (kind == IcmpSocketKind::Raw) {
        // Every ICMP type blocked: the kernel checks this before it copies a datagram for the
        // socket, so a deaf socket costs little. Over IPv4 the filter covers the types below 32
        // (raw(7)); a classic BPF program of one instruction (accept 0 bytes) drops the rest, and
        // over IPv6 everything once more.
        const icmp_filter blockAll{~0U};
        icmp6_filter blockAll6;
        ICMP6_FILTER_SETBLOCKALL(&blockAll6);
        sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
        const sock_fprog program{1, &dropAll};
        const int filtered =
            v6 ? ::setsockopt(fd.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &blockAll6, sizeof blockAll6)
               : ::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &blockAll, sizeof blockAll);
        if (filtered != 0 ||
            ::setsockopt(fd.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
            throw boost::system::system_error(errno, boost::system::system_category(), what);
    }
    return fd;
}

void TakeRepliesFrom(int socket) {
    // ENOENT when no filter was attached (datagram sockets): nothing to take away.
    int unused = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
}

NoIcmpSocket::NoIcmpSocket(boost::system::error_code datagram, boost::system::error_code raw)
    : boost::system::system_error(raw, "ICMP socket"), datagramError(datagram), rawError(raw) {}

IcmpSocketKind ChooseIcmpSocketKind() {
    boost::system::error_code datagramError;
    for (const IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw}) {
        try {
            OpenIcmpSocket(kind);
            return kind;
        } catch (const boost::system::system_error& error) {
            if (kind == IcmpSocketKind::Raw) throw NoIcmpSocket(datagramError, error.code());
            datagramError = error.code();
        }
    }
    throw NoIcmpSocket(datagramError, datagramError);  // not reached
}

}  // namespace quorvex
