#include "app/shell/text_fit.hpp"

#include <vector>

namespace corvanta {

namespace {

constexpr std::string_view ELLIPSIS = "...";

// Decodes the code point that starts at i (invalid bytes count as one each).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t need = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    if (i + need > text.size()) need = 1;
    char32_t cp = need == 1 ? byte : byte & (0x3F >> (need - 1));
    for (std::size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return byte;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    length = need;
    return cp;
}

// Marks that belong to the character before them.
bool extends_previous(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x200D;
}

}  // namespace

std::size_t drop_last_cluster(std::string_view text) {
    // Start offsets and code points of every character.
    std::vector<std::size_t> starts;
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        points.push_back(decode_at(text, i, length));
        starts.push_back(i);
        i += length;
    }
    if (points.empty()) return 0;
    std::size_t k = points.size() - 1;
    while (true) {
        // Step back over marks to the character they belong to; a joiner also
        // ties the character after it to the one before it.
        while (k > 0 && extends_previous(points[k])) --k;
        if (k > 0 && points[k - 1] == 0x200D) {
            --k;
            continue;
        }
        // Regional indicators pair up into flags.
        if (k > 0 && points[k] >= 0x1F1E6 && points[k] <= 0x1F1FF && points[k - 1] >= 0x1F1E6 &&
            points[k - 1] <= 0x1F1FF) {
            std::size_t run = 0;
            for (std::size_t j = k + 1; j-- > 0 && points[j] >= 0x1F1E6 && points[j] <= 0x1F1FF;) ++run;
            if (run % 2 == 0) --k;
        }
        break;
    }
    return starts[k];
}

std::string ellipsize_with(std::string_view text, int width, const TextMeasure& measure) {
    if (width <= 24) return std::string(text);
    if (measure(text) <= width) return std::string(text);
    std::string_view rest = text;
    while (!rest.empty()) {
        rest = rest.substr(0, drop_last_cluster(rest));
        std::string candidate = std::string(rest) + std::string(ELLIPSIS);
        if (measure(candidate) <= width) return candidate;
    }
    return std::string(ELLIPSIS);
}

}  // namespace corvanta
