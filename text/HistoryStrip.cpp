#include "text/HistoryStrip.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvex {

namespace {

// The upper bound of each level but the last: 100 us times 4^level.
constexpr std::uint32_t kFirstBoundUs = 100;
constexpr std::uint32_t kLevelFactor = 4;

// The characters of levels 0 to 7, then of a lost request: U+2581 to U+2588 (lower one eighth
// block to full block) and U+00D7 (multiplication sign) in UTF-8.
constexpr std::array<std::string_view, HistoryStrip::kLevels + 1> kUtf8Marks = {
    "\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84", "\xE2\x96\x85",
    "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88", "\xC3\x97"};
constexpr std::array<std::string_view, HistoryStrip::kLevels + 1> kAsciiMarks = {
    "_", "_", ".", ".", "-", "=", "^", "^", "x"};
constexpr std::string_view kDownMarker = "!";

}  // namespace

int HistoryStrip::LevelOf(std::uint32_t delayUs) {
    std::uint32_t bound = kFirstBoundUs;
    int level = 0;
    while (level < kLevels - 1 && delayUs > bound) {
        ++level;
        bound *= kLevelFactor;
    }
    return level;
}

void HistoryStrip::Take(std::span<const ProbeHistory::Exchange> newest, bool down,
                        std::size_t kept) {
    marks_.clear();
    marks_.reserve(kept);  // once: the refreshes after it allocate nothing
    for (const ProbeHistory::Exchange& e : newest.last(std::min(kept, newest.size())))
        marks_ += e.delayUs ? static_cast<char>(LevelOf(*e.delayUs)) : kLost;
    down_ = down;
}

void HistoryStrip::Append(std::string& out, int width, Charset charset) const {
    const auto& marks = charset == Charset::Utf8 ? kUtf8Marks : kAsciiMarks;
    const bool marker = down_ && width > 0;
    const std::size_t room = static_cast<std::size_t>(std::max(width, 0)) - (marker ? 1 : 0);
    const std::size_t shown = std::min(room, marks_.size());
    out.append(room - shown, ' ');
    for (std::size_t i = marks_.size() - shown; i < marks_.size(); ++i)
        out += marks[static_cast<std::size_t>(marks_[i])];
    if (marker) out += kDownMarker;
}

}  // namespace quorvex
