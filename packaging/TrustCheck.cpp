// The install step's check before it grants the program the raw-socket capability: whether only
// root can change each installed file it names, as the capable program requires of its window
// module (manager/PathTrust.h). The program's libraries and the program need the same, or
// whoever may change them runs code holding the capability.
//
// Usage: quorvex_trust_check FILE...
// Exit status 0 when only root can change every FILE; else 1, and stdout says why for the first
// that others can change.
#include <cstdio>
#include <string>

#include "manager/PathTrust.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string why = quorvex::WhyUntrusted(
            argv[i], quorvex::OnlyRootMayChange(quorvex::PathRule::Kind::RegularFile));
        if (!why.empty()) {
            std::printf("%s\n", why.c_str());
            return 1;
        }
    }
    return 0;
}
