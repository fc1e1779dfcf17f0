// A row's most recent exchanges as one character each, newest at the right: a block as high as
// the delay, a mark for a lost request, and a marker at the end while the target is down.
//
//   ProbeHistory::NewestExchanges -> Take: one mark per exchange (a level, or lost) + down
//   -> Append: the newest marks that fit, right-aligned, in the charset's characters
//
// The levels are logarithmic, a factor of 4 apart: 0.1, 0.4, 1.6, 6.4, 25.6, 102.4 and 409.6 ms
// bound the lower seven, the eighth is above. So loopback, a LAN, Wi-Fi, a region, a continent
// and the far side of the world each fall on a level of their own, a LAN's spike to a few
// milliseconds shows as clearly as a WAN's to hundreds, and a mark means the same delay in every
// row and every refresh. (A scale relative to each row's own range would magnify the
// microseconds by which a steady host varies to the full height, and change under the old marks
// whenever one leaves.)
//
//   UTF-8:  ▁ ▂ ▃ ▄ ▅ ▆ ▇ █  by level, × lost, ! down
//   ASCII:  _ _ . . - = ^ ^  by level, x lost, ! down
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "probe/ProbeHistory.h"
#include "text/Charset.h"

namespace quorvex {

class HistoryStrip {
public:
    static constexpr int kLevels = 8;

    // The level of a delay: 0 to kLevels - 1.
    static int LevelOf(std::uint32_t delayUs);

    // From now on the last `kept` exchanges of `newest` (oldest first), and whether the target
    // is down.
    void Take(std::span<const ProbeHistory::Exchange> newest, bool down, std::size_t kept);
    // Nothing to show: no exchange yet, and not down.
    bool Empty() const { return marks_.empty() && !down_; }
    // Appends the strip `width` columns wide: spaces, then the newest marks that fit and the
    // down marker, ending at its right edge.
    void Append(std::string& out, int width, Charset charset) const;

private:
    static constexpr char kLost = kLevels;  // the mark of a lost request; levels are 0 to 7

    std::string marks_;  // one byte per exchange, oldest first: its level, or kLost
    bool down_ = false;
};

}  // namespace quorvex
