// The tests' own reading of a table line: its words (runs of non-space bytes) and where each
// starts, to find the figures without trusting the layout under test.
#pragma once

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

inline bool IsNumber(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The byte offsets of the five figures that end a row ("N ms" four times, then "N%"), or
// nothing when the line does not end that way.
inline std::vector<std::size_t> FigureOffsets(std::string_view line) {
    const std::vector<Word> words = Words(line);
    if (words.size() < 9) return {};
    const std::size_t first = words.size() - 9;
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < 4; ++k) {
        const Word& number = words[first + 2 * k];
        if (!IsNumber(number.text) || words[first + 2 * k + 1].text != "ms") return {};
        offsets.push_back(number.at);
    }
    const Word& loss = words.back();
    if (!loss.text.ends_with('%') || !IsNumber(loss.text.substr(0, loss.text.size() - 1)))
        return {};
    offsets.push_back(loss.at);
    return offsets;
}

}  // namespace quorvex::test
