// What the terminal view may write besides ASCII.
#pragma once

namespace quorvex {

enum class Charset {
    Utf8,   // UTF-8: every printable character as it is
    Ascii,  // printable ASCII only; everything else is written as an escape
};

// The charset of this process's locale (LC_CTYPE, as setlocale() left it): UTF-8 when its
// codeset is UTF-8. When no locale is set up (C or POSIX, as when LANG names a locale this
// system does not have) the environment's LC_ALL, LC_CTYPE or LANG decides: a name saying UTF-8
// gets UTF-8. Anything else gets ASCII: in an 8-bit charset the bytes of UTF-8 text include C1
// control codes (0x9B is CSI in ISO 8859 terminals).
Charset CharsetOfLocale();

}  // namespace quorvex
