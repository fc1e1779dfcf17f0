// Decoding UTF-8 one step at a time, for everything that shows a target text (the terminal view,
// the Prometheus exposition): a well-formed character, or an ill-formed stretch to escape or
// replace.
//
// Well-formed is as Unicode 15 defines it (chapter 3, table 3-7): no overlong forms, no UTF-16
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF. An ill-formed stretch is a maximal
// subpart (section 3.9): the longest start of a well-formed sequence there is, or one byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvex {

struct Utf8Step {
    std::size_t length = 0;  // bytes taken: the character's, or the ill-formed stretch's (>= 1)
    char32_t character = 0;  // the code point; 0 when ill-formed
    bool wellFormed = false;

    bool operator==(const Utf8Step&) const = default;
};

// The first step through `text`: length 0 only when `text` is empty.
Utf8Step DecodeUtf8(std::string_view text);

}  // namespace quorvex
