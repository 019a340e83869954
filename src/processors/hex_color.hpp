// Hexadecimal colours: the one reading of "#rgb" and "#rrggbb" digits under
// every colour check of the program. Each caller keeps its own accepted forms
// (with or without "#", short or long only) and its own fallback around it.
// Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// The colour of three or six hexadecimal digits in either letter case (a short
// digit stands for itself twice); nothing for any other text.
std::optional<std::array<int, 3>> hex_digits_rgb(std::string_view digits);

// Exactly "#" and six hexadecimal digits.
bool is_long_hex_color(std::string_view text);

// The trimmed text in lower case when it is a long hexadecimal colour, else the
// fallback in lower case.
std::string long_hex_color_or(std::string_view text, std::string_view fallback);

}  // namespace corvanta
