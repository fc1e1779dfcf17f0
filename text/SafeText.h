// Target texts and titles as a terminal may show them, and fitted into a column.
//
//   raw bytes -> MakeSafeText: every character a terminal could take as a command, or whose
//   width is unknown, becomes a visible escape; the rest stays -> SafeText (bytes + width)
//   -> FitText / AppendFitted: whole and padded, or cut at a character with an ellipsis
//
// Escapes: a byte that is not part of well-formed UTF-8 and a control character below U+0080
// (C0, DEL) as \xHH; the backslash as \\ so an escape never reads as a written one; above that,
// C1 controls, format characters (bidirectional overrides, zero-width joiners), line and
// paragraph separators, private-use and unassigned code points as \u{HHHH}. In ASCII every
// character above U+007F is escaped.
#pragma once

#include <string>
#include <string_view>

#include "text/Charset.h"

namespace quorvex {

struct SafeText {
    std::string bytes;  // what may go to the terminal as it is
    int width = 0;      // the display columns it takes
};

// `raw` with everything a terminal must not receive raw turned into escapes.
SafeText MakeSafeText(std::string_view raw, Charset charset);

// Display columns of a character MakeSafeText lets through: 0 (combining marks), 1, or 2 (East
// Asian wide and fullwidth characters), from the C.UTF-8 locale's wcwidth, whatever locale the
// process runs in. -1 for a character no terminal shows, and for every character above U+007F
// where the system has no C.UTF-8 locale (MakeSafeText then escapes them all).
int CharacterWidth(char32_t c);

// How a SafeText goes into a column `columns` wide (the ellipsis takes one column).
struct Fit {
    std::size_t bytes = 0;  // of the text's bytes, from the start
    bool elided = false;    // an ellipsis follows them
    int padding = 0;        // spaces after that, up to the column's width
};
Fit FitText(const SafeText& text, int columns);

// What marks a cut: "…", or "~" in ASCII; one column wide.
std::string_view Ellipsis(Charset charset);

// Appends `text` as `fit` says; `pad`: with the padding (false for a line's last column).
void AppendFitted(std::string& out, const SafeText& text, const Fit& fit, Charset charset,
                  bool pad = true);

}  // namespace quorvex
