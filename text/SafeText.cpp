/*
 * Turns raw bytes into text a terminal can show, and fits that text into a column. MakeSafeText
 * decodes one UTF-8 step at a time and appends either the step's own bytes or a visible escape,
 * adding up display columns as it goes. CharacterWidth measures each character with wcwidth under
 * a C.UTF-8 locale that is made once and switched in only for the call. FitText then walks the
 * safe bytes again to choose the cut, and AppendFitted writes the cut text, the ellipsis and the
 * padding.
 */
#include "text/SafeText.h"

#include <locale.h>
#include <QChar>

#include <cstdint>
#include <cwchar>

#include "manager/Utf8.h"

namespace quorvex {

namespace {

// The C.UTF-8 locale for wcwidth, made once; nullptr where the system has none.
locale_t MeasuringLocale() {
    // A function-local static, so the locale is made on the first call only and then kept for the
    // rest of the process.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

// Whether a well-formed character above U+007F may reach a terminal as it is.
bool ShowsAsItIs(char32_t c) {
    if (c <= 0x9F) return false;  // C1 controls
    switch (QChar::category(c)) {
        case QChar::Other_Format:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Other_Surrogate:
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return CharacterWidth(c) >= 0;
    }
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Writes the most significant digit first: for value 0x1B with 2 digits, shift 4 gives '1' and
    // shift 0 gives 'B'.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string_view Ellipsis(Charset charset) {
    return charset == Charset::Utf8 ? "\xE2\x80\xA6" : "~";  // U+2026 in UTF-8
}

int CharacterWidth(char32_t c) {
    // Printable ASCII is answered without the locale, so it keeps width 1 even where the system
    // has no C.UTF-8.
    if (c >= 0x20 && c < 0x7F) return 1;
    const locale_t measuring = MeasuringLocale();
    if (measuring == locale_t{}) return -1;
    // uselocale changes only this thread's locale, and the previous one is put back straight
    // after.
    const locale_t previous = ::uselocale(measuring);
    const int width = ::wcwidth(static_cast<wchar_t>(c));
    ::uselocale(previous);
    return width;
}

SafeText MakeSafeText(std::string_view raw, Charset charset) {
    SafeText safe;
    safe.bytes.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        const Utf8Step step = DecodeUtf8(raw.substr(at));
        const char32_t c = step.character;
        const std::size_t length = step.length;
        const std::size_t before = safe.bytes.size();
        if (!step.wellFormed) {
            // Each byte of a malformed step gets its own escape: a lone 0xFF becomes "\xFF" and
            // adds 4 columns.
            for (const char byte : raw.substr(at, length)) {
                safe.bytes += "\\x";
                AppendHex(safe.bytes, static_cast<unsigned char>(byte), 2);
            }
            at += length;
        } else if (c == '\\') {
            safe.bytes += "\\\\";
            at += 1;
        } else if (c < 0x20 || c == 0x7F) {
            safe.bytes += "\\x";
            AppendHex(safe.bytes, c, 2);
            at += 1;
        } else if (c < 0x7F) {
            safe.bytes += static_cast<char>(c);
            at += 1;
        } else if (charset == Charset::Utf8 && ShowsAsItIs(c)) {
            safe.bytes.append(raw.substr(at, length));
            safe.width += CharacterWidth(c);
            at += length;
            // Skips the byte count below, because these bytes are multi-byte UTF-8 whose columns
            // came from CharacterWidth.
            continue;
        } else {
            safe.bytes += "\\u{";
            AppendHex(safe.bytes, c, c > 0xFFFF ? 6 : 4);
            safe.bytes += '}';
            at += length;
        }
        safe.width += static_cast<int>(safe.bytes.size() - before);  // all ASCII
    }
    return safe;
}

Fit FitText(const SafeText& text, int columns) {
    if (columns <= 0) return {};
    // The whole text fits and the rest is padding: width 5 in 8 columns leaves 3 spaces.
    if (text.width <= columns) return {text.bytes.size(), false, columns - text.width};
    // Characters as long as they leave a column for the ellipsis; a wide one that does not fit
    // leaves a gap the padding fills.
    const int room = columns - 1;
    int used = 0;
    std::size_t at = 0;
    while (at < text.bytes.size()) {
        const Utf8Step step = DecodeUtf8(std::string_view(text.bytes).substr(at));
        const int width = CharacterWidth(step.character);
        // A wide character that would pass the room ends the cut: with room 7 and 6 used, a
        // width-2 character stops it, leaving 1 column of padding.
        if (!step.wellFormed || used + width > room) break;
        used += width;
        at += step.length;
    }
    return {at, true, room - used};
}

void AppendFitted(std::string& out, const SafeText& text, const Fit& fit, Charset charset,
                  bool pad) {
    out.append(text.bytes, 0, fit.bytes);
    if (fit.elided) out += Ellipsis(charset);
    if (pad) out.append(static_cast<std::size_t>(fit.padding), ' ');
}

}  // namespace quorvex
