// The process's open-file limit. Every probe holds one raw socket, so a long target list needs
// more descriptors than the usual soft limit of 1024; the hard limit is the ceiling an
// unprivileged process may raise its soft limit to (setrlimit(2), RLIMIT_NOFILE).
#pragma once

#include <cstddef>

namespace quorvex {

// Raises the soft RLIMIT_NOFILE to `needed` descriptors, or to the hard limit when that is
// lower; never lowers it. Returns the soft limit in force afterwards (0 when it cannot be read).
// A result below `needed` means the process cannot hold that many descriptors.
std::size_t RaiseOpenFileLimit(std::size_t needed);

// Descriptors a run with `sockets` probe sockets needs: those and a reserve for the process's
// other files: standard streams, the I/O service's epoll and eventfd, name lookups (a socket
// each, 8 at a time), the metrics endpoint (its listener and 64 connections), the signal pipe,
// the display's connection and the libraries.
std::size_t DescriptorsForSockets(std::size_t sockets);

}  // namespace quorvex
