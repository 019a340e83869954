#include "processors/hex_color.hpp"

#include "text.hpp"

namespace corvanta {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::array<int, 3>> hex_digits_rgb(std::string_view digits) {
    if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
    const std::size_t width = digits.size() / 3;
    std::array<int, 3> rgb{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        int value = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const int digit = hex_value(digits[channel * width + (width == 2 ? i : 0)]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        rgb[channel] = value;
    }
    return rgb;
}

bool is_long_hex_color(std::string_view text) {
    return text.size() == 7 && text[0] == '#' && hex_digits_rgb(text.substr(1)).has_value();
}

std::string long_hex_color_or(std::string_view text, std::string_view fallback) {
    const std::string value = trim(text);
    return to_lower(is_long_hex_color(value) ? std::string_view(value) : fallback);
}

}  // namespace corvanta
