// A private resolver setup for tests that look names up through a NameServer (NameServer.h):
// this process, and every process it starts, reads a test-owned /etc/resolv.conf, and an
// /etc/nsswitch.conf whose hosts line is "files dns", both bind-mounted over the machine's inside
// a private mount namespace. Lookups (getaddrinfo, glibc's stub resolver) then ask the name
// server that PointResolverAt() names, and nobody before that.
//
// The machine's own files are never written: the test-owned files are unlinked temporary files,
// the mounts exist only in the private namespace, all mounts in it are private (nothing
// propagates back), and the namespace ends with the last process in it, also when a test
// crashes. An nscd socket, when the machine has one, is hidden the same way, so no lookup is
// answered from the machine's cache.
//
// Mount namespaces belong to threads: unshare(2) moves only the calling thread, and a thread's
// namespace is copied to the threads and processes it creates. So EnterPrivateResolver() runs
// first thing in main(), before any thread exists. Test executables that must call it:
//   - those built with quorvex_add_test(... PRIVATE_RESOLVER ...) get PrivateResolverMain.cpp,
//     which does (lookup_support_tests, the name server's own tests, is one);
//   - any executable with a main of its own whose tests resolve a host name, in the test
//     process (a probe's lookup) or in a Quorvex it starts (the window's first showing), for
//     example ui_tests (UiTestMain.cpp): call it before QApplication and InitGoogleTest.
// Other executables need not: their tests resolve no names, and the call needs root.
#pragma once

#include <string>

#include "tests/support/Require.h"

namespace quorvex::test {

// Enters a private mount namespace and mounts the test-owned files; pointed at nobody until
// PointResolverAt(). Also clears LOCALDOMAIN, RES_OPTIONS and HOSTALIASES, which would override
// the file. Never fails loudly: WhyNoPrivateResolver() tells what went wrong.
void EnterPrivateResolver();

// True once EnterPrivateResolver() ran in this process, whatever its outcome.
bool PrivateResolverEntered();

// Empty when the private setup is in place; else why not.
std::string WhyNoPrivateResolver();

struct ResolverOptions {
    int timeoutSeconds = 1;  // per query; glibc waits whole seconds, 1 at least
    int attempts = 1;        // queries per lookup
};

// Rewrites the test-owned resolv.conf to ask only the name server at `address` (port 53);
// glibc notices the changed file at its next lookup. False when the setup is not in place.
bool PointResolverAt(const std::string& address, ResolverOptions options = {});

// A file as the machine sees it, outside the private mount namespace; empty when unreadable.
std::string ReadMachineFile(const std::string& path);

}  // namespace quorvex::test

// Use at the start of a test (or SetUp) that resolves names through a NameServer. Fails when the
// executable never called EnterPrivateResolver(); else skips (fails under CI) without root.
#define QV_REQUIRE_PRIVATE_RESOLVER()                                                    \
    do {                                                                                 \
        if (!::quorvex::test::PrivateResolverEntered())                                  \
            FAIL() << "this test executable does not call EnterPrivateResolver() first " \
                      "thing in main() (see tests/support/PrivateResolver.h)";           \
        const std::string whyNoResolver_ = ::quorvex::test::WhyNoPrivateResolver();      \
        if (!whyNoResolver_.empty()) QV_SKIP_OR_FAIL(whyNoResolver_);                    \
    } while (0)
