// The colour readers of the watermark, the background fill, the subtitles and
// the colour picker over one table of texts: each keeps its own accepted forms
// and its own fallback.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/pickers.hpp"
#include "processors/image/image_primitives.hpp"
#include "processors/image/watermark.hpp"
#include "processors/video/subtitles.hpp"

namespace corvanta {
namespace {

using Rgb = std::array<int, 3>;
constexpr Rgb WHITE{255, 255, 255};
constexpr std::string_view FALLBACK = "#0A0B0C";

struct Case {
    std::string_view text;
    Rgb watermark;   // with its own fallback, white
    Rgb fill;        // the background fill, white when unreadable
    std::string_view long_form;  // subtitles and picker: "#rrggbb" in lower case, or the fallback
};

const std::vector<Case> CASES = {
    {"#ff8800", {255, 136, 0}, {255, 136, 0}, "#ff8800"},
    {"#FF8800", {255, 136, 0}, {255, 136, 0}, "#ff8800"},
    {"  #Ff8800\t", {255, 136, 0}, {255, 136, 0}, "#ff8800"},
    {"#f80", {255, 136, 0}, {255, 136, 0}, "#0a0b0c"},
    {"#F80", {255, 136, 0}, {255, 136, 0}, "#0a0b0c"},
    {"#fff", {255, 255, 255}, {255, 255, 255}, "#0a0b0c"},
    {"#000000", {0, 0, 0}, {0, 0, 0}, "#000000"},
    {"ff8800", WHITE, {255, 136, 0}, "#0a0b0c"},
    {"f80", WHITE, {255, 136, 0}, "#0a0b0c"},
    {"##ff8800", WHITE, {255, 136, 0}, "#0a0b0c"},
    {"#ff880", WHITE, WHITE, "#0a0b0c"},
    {"#ff88000", WHITE, WHITE, "#0a0b0c"},
    {"#ff8800aa", WHITE, WHITE, "#0a0b0c"},
    {"#f80a", WHITE, WHITE, "#0a0b0c"},
    {"#gg8800", WHITE, WHITE, "#0a0b0c"},
    {"#ff 880", WHITE, WHITE, "#0a0b0c"},
    {"#", WHITE, WHITE, "#0a0b0c"},
    {"", WHITE, WHITE, "#0a0b0c"},
    {"   ", WHITE, WHITE, "#0a0b0c"},
    {"red", {255, 0, 0}, WHITE, "#0a0b0c"},
    {"rgb(1, 2, 3)", {1, 2, 3}, WHITE, "#0a0b0c"},
};

TEST(HexColors, EachReaderKeepsItsFormsAndFallback) {
    for (const Case& c : CASES) {
        SCOPED_TRACE("[" + std::string(c.text) + "]");
        const std::array<int, 4> watermark = parse_hex_color(c.text, 77);
        EXPECT_EQ((Rgb{watermark[0], watermark[1], watermark[2]}), c.watermark);
        EXPECT_EQ(watermark[3], 77);
        EXPECT_EQ(normalize_hex_color(c.text), c.fill);
        EXPECT_EQ(video::normalize_hex_color(c.text, FALLBACK), c.long_form);
        EXPECT_EQ(normalize_picker_color(c.text, FALLBACK), c.long_form);
    }
}

TEST(HexColors, SubtitleColoursBecomeAssColoursInBlueGreenRedOrder) {
    EXPECT_EQ(video::hex_to_ass_color("#112233"), "&H00332211&");
    EXPECT_EQ(video::hex_to_ass_color("#ABCDEF"), "&H00efcdab&");
    EXPECT_EQ(video::hex_to_ass_color("bad"), "&H00ffffff&");
}

}  // namespace
}  // namespace corvanta
