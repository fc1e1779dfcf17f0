// The tests' own reading of a table line: its words (runs of non-space bytes) and where each
// starts, to find the figures without trusting the layout under test.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::test {

struct Word {
    std::string text;
    std::size_t at = 0;  // byte offset in the line
};

inline std::vector<Word> Words(std::string_view line) {
    std::vector<Word> words;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back({std::string(line.substr(at, end - at)), at});
        at = end;
    }
    return words;
}

// Digits, with at most one "." between them.
inline bool IsNumber(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    if (std::count(text.begin(), text.end(), '.') > 1) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// The byte offsets of the `count` figures that end a row ("N ms", "N.N ms", "N%" or "-" each),
// or nothing when the line does not end that way after a word of its target.
inline std::vector<std::size_t> FigureOffsets(std::string_view line, std::size_t count = 5) {
    const std::vector<Word> words = Words(line);
    std::vector<std::size_t> offsets;
    std::size_t end = words.size();  // words before it are still to read
    while (offsets.size() < count && end > 1) {
        const std::string& last = words[end - 1].text;
        if (last == "ms" && end > 2 && IsNumber(words[end - 2].text)) {
            offsets.push_back(words[end - 2].at);
            end -= 2;
        } else if (last == "-" ||
                   (last.ends_with('%') && IsNumber(last.substr(0, last.size() - 1)))) {
            offsets.push_back(words[end - 1].at);
            end -= 1;
        } else {
            return {};
        }
    }
    if (offsets.size() < count || end == 0) return {};
    std::reverse(offsets.begin(), offsets.end());
    return offsets;
}

}  // namespace quorvex::test
