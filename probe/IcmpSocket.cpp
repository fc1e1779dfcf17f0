#include "probe/IcmpSocket.h"

#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

std::string_view SocketKindName(IcmpSocketKind kind) {
    return kind == IcmpSocketKind::Datagram ? "datagram" : "raw";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd OpenIcmpSocket(IcmpSocketKind kind) {
    const int type = kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    const std::string what = "socket(" + std::string(SocketKindName(kind)) + ")";
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) throw boost::system::system_error(errno, boost::system::system_category(), what);
    if (kind == IcmpSocketKind::Raw) {
        // Every ICMP type below 32 blocked (raw(7)): the kernel checks this before it copies a
        // datagram for the socket, so a deaf socket costs little. A classic BPF program of one
        // instruction (accept 0 bytes) drops the rest, the types from 32 up.
        const icmp_filter blockAll{~0U};
        sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
        const sock_fprog program{1, &dropAll};
        if (::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &blockAll, sizeof blockAll) != 0 ||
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
