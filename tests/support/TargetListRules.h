// The target list's line rules written out plainly, as an oracle for the reader's tests and its
// fuzz target: split at LF; a CR right before the LF goes; at most 1023 bytes are kept; a NUL
// ends the text; empty and '#' lines give nothing.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "manager/TargetList.h"

namespace quorvex::test {

inline std::vector<std::string> ExpectedTargets(const std::string& bytes) {
    std::vector<std::string> targets;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        const bool endedByLf = lf != std::string::npos;
        std::string line = bytes.substr(start, (endedByLf ? lf : bytes.size()) - start);
        start = endedByLf ? lf + 1 : bytes.size();
        line.resize(std::min(line.size(), kMaxTargetTextLength + 1));
        if (endedByLf && !line.empty() && line.back() == '\r') line.pop_back();
        line.resize(std::min(line.size(), kMaxTargetTextLength));
        line.resize(line.find('\0') == std::string::npos ? line.size() : line.find('\0'));
        if (!line.empty() && line.front() != '#') targets.push_back(line);
    }
    return targets;
}

}  // namespace quorvex::test
