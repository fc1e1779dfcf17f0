// A target line as every text output that cannot show raw bytes writes it: the Prometheus
// exposition's label values, the events file.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// `raw` (a target line, raw bytes) with each control character below U+0080 (C0, DEL) and each
// byte that is not part of well-formed UTF-8 as \xHH, each C1 control (U+0080 to U+009F) as
// \u{HHHH}, a backslash as \\, every other character as it is: well-formed UTF-8 without a
// control character, and different lines always give different texts. The terminal view shows
// lines the same way (text/SafeText.h).
std::string ShownText(std::string_view raw);

}  // namespace quorvex
