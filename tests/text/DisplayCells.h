// The tests' own reading of a line as a terminal shows it: one entry per display column, with
// glibc's mbrtowc and wcwidth in the C.UTF-8 locale.
#pragma once

#include <locale.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::test {

// What a text cut short ends with: U+2026, one column wide.
inline const std::string kEllipsis = "\xE2\x80\xA6";

// Each column's character (UTF-8); a wide character's second column holds "". A combining mark
// joins the character before it. A byte that is no character, or a character no terminal
// shows, becomes "<?>" so a test sees it.
inline std::vector<std::string> DisplayCells(std::string_view line) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const locale_t previous = ::uselocale(utf8);
    std::vector<std::string> cells;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < line.size();) {
        wchar_t c = 0;
        const std::size_t length = std::mbrtowc(&c, line.data() + at, line.size() - at, &state);
        if (length == 0 || length > line.size() - at) {
            cells.push_back("<?>");
            state = {};
            ++at;
            continue;
        }
        const std::string text(line.substr(at, length));
        const int width = ::wcwidth(c);
        if (width < 0) {
            cells.push_back("<?>");
        } else if (width == 0 && !cells.empty()) {
            cells.back() += text;
        } else {
            cells.push_back(text);
            if (width == 2) cells.push_back("");
        }
        at += length;
    }
    ::uselocale(previous);
    return cells;
}

inline int DisplayWidth(std::string_view line) {
    return static_cast<int>(DisplayCells(line).size());
}

}  // namespace quorvex::test
