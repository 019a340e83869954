// Shortening a text to a pixel width with a trailing "...", cutting only
// between whole characters: never inside a UTF-8 sequence, and never between
// an emoji or letter and what joins or modifies it (ZWJ sequences, variation
// selectors, skin tones, combining marks). Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvanta {

// The width of a text in pixels, in some font.
using TextMeasure = std::function<int(std::string_view text)>;

// Widths of 24 px or less and texts that fit come back unchanged; otherwise
// characters go from the end until the rest and "..." fit, "..." alone when
// nothing does.
std::string ellipsize_with(std::string_view text, int width, const TextMeasure& measure);

// The length of the text without its last character cluster.
std::size_t drop_last_cluster(std::string_view text);

}  // namespace corvanta
