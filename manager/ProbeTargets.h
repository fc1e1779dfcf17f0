// The targets of a run with their sockets already open: what the probe manager is built from.
//
// Opening the sockets is the one step that may need CAP_NET_RAW, so the program does it before
// anything else loads (Qt, its plugins, themes, input methods, fonts), then gives every
// capability up and builds the probes on these sockets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manager/TargetList.h"
#include "probe/IcmpSocket.h"

namespace quorvex {

struct ProbeTargets {
    TargetListLocation list;                         // where the list is, what finding it did
    TargetListOutcome listOutcome;                   // how reading it went
    IcmpSocketKind kind = IcmpSocketKind::Datagram;  // of every socket below
    std::vector<std::string> texts;                  // one per target line, in file order
    // A target's sockets: an IPv4 address has one for IPv4, an IPv6 address one for IPv6, a name
    // one of each, since its family is known only once it is looked up, and may change. The
    // IPv6 one stays empty on a system without IPv6.
    struct Sockets {
        UniqueFd v4, v6;
    };
    std::vector<Sockets> sockets;  // sockets[i] belongs to texts[i]
};

// Reads the target list `file`, or the one `list` located (none when it names no file or has a
// problem); no socket is opened yet. A list that cannot be read to its end gives no target.
ProbeTargets ReadProbeTargets(const std::filesystem::path& file);
ProbeTargets ReadProbeTargets(const TargetListLocation& list);

// Makes room in the open-file limit for every target's sockets and the process's reserve (name
// lookups, the metrics endpoint's connections, the views), chooses the socket kind (datagram
// where the system allows it, else raw) and opens the sockets. Throws StartupError:
// NoIcmpSocket when neither kind can be opened, TooManyTargets when the limit cannot hold them
// all (refused before any is opened) or they run out (EMFILE, ENFILE), NetworkIo for any other
// refusal; sockets opened until then are closed again.
void OpenProbeSockets(ProbeTargets& targets);

// ReadProbeTargets, then OpenProbeSockets.
ProbeTargets OpenProbeTargets(const std::filesystem::path& file);
ProbeTargets OpenProbeTargets(const TargetListLocation& list);

// What a user should know of finding and reading the list, as one line: no place for a list, a
// default list that could not be written, a list that could not be read, or a default list
// written. Empty when there is nothing to say.
std::string DescribeListOutcome(const ProbeTargets& targets);

}  // namespace quorvex
