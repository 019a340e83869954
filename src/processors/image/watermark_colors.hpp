// The colour texts of the watermark: hexadecimal forms, "rgb(r, g, b)" and the
// common colour names. Pure functions; any thread.
#pragma once

#include <array>
#include <string_view>

namespace corvanta {

// Red, green, blue of a colour text (hexadecimal forms and common colour names;
// "#ffffff" when blank); white when unreadable or when it carries its own alpha.
// The alpha is always the given one.
std::array<int, 4> parse_hex_color(std::string_view text, int alpha);

}  // namespace corvanta
