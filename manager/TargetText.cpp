/*
 * Escapes a target line for text outputs. Runs of printable ASCII are copied whole, and everything
 * else goes through DecodeUtf8 one step at a time: a well-formed character is copied as it is, and
 * anything else is written as an escape.
 */
#include "manager/TargetText.h"

#include <algorithm>
#include <cstdio>

#include "manager/Utf8.h"

namespace quorvex {

std::string ShownText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    char escape[16];
    while (!raw.empty()) {
        // A run of printable ASCII but the backslash goes as it is, at once.
        const auto plain = std::find_if(raw.begin(), raw.end(), [](char byte) {
            const auto b = static_cast<unsigned char>(byte);
            return b < 0x20 || b >= 0x7F || b == '\\';
        });
        out.append(raw.begin(), plain);
        raw.remove_prefix(static_cast<std::size_t>(plain - raw.begin()));
        if (raw.empty()) break;

        const Utf8Step step = DecodeUtf8(raw);
        const char32_t c = step.character;
        // Every byte of the maximal subpart is escaped, so the next step starts right after it; a
        // lone 0xC0 becomes \xC0.
        if (!step.wellFormed) {
            for (const char byte : raw.substr(0, step.length)) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
                out += escape;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else if (c >= 0x80 && c <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(raw.substr(0, step.length));
        }
        raw.remove_prefix(step.length);
    }
    return out;
}

}  // namespace quorvex
