// The watermark renderer: scaling, colours, fonts, the text, logo and combined
// blocks, the anchors, and the block laid over images of several sizes.
#include "processors/image/watermark.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "processors/image/image_processor.hpp"
#include "support/error_of.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "app_folders.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::bounding_box;
using testing::pixel;
using testing::save_fixture;
using testing::solid_image;
using testing::TempDir;

// Every watermark test starts from these defaults with only the watermark switched on, so each
// test changes just the fields it checks.
BatchSettings text_settings() {
    BatchSettings s;
    s.watermark_enabled = true;
    return s;  // the defaults: "Corvanta", Montserrat Medium 32, white, opacity 48, bottom right, margin 24
}

// Renders only the text part of the block at the given image width, with the alpha that the
// settings' opacity gives. A missing block counts as a test failure, and an empty image is
// returned so the test can go on.
vips::VImage text_block(int width, const BatchSettings& s) {
    auto block = build_text_watermark_image(width, s, watermark_block_alpha(s));
    EXPECT_TRUE(block.has_value());
    return block ? *block : vips::VImage();
}

// The cases fit size * width / 1280, rounded to the nearest whole number with halves going to the
// even neighbour, then raised to the minimum. For example 32 * 1080 / 1280 = 27 and 24 * 1080 /
// 1280 = 20.25 → 20. Widths below one count as one: width 0 with size 1280 gives 1, and width -50
// with size 2560 gives 2.
TEST(Watermark, ScaleDimension) {
    struct Case {
        int width;
        double size;
        int minimum;
        int want;
    };
    const std::vector<Case> cases = {
        {1080, 32, 1, 27}, {1080, 24, 1, 20}, {1080, 6, 1, 5}, {1080, 12, 1, 10},
        {320, 6, 0, 2},  // 1.5 rounds to 2
        {320, 2, 0, 0},  // 0.5 rounds to 0
        {320, 2, 1, 1},  // ... then the minimum
        {1280, 24, 1, 24}, {640, 24, 0, 12},  {0, 1280, 1, 1}, {-50, 2560, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_watermark_dimension(c.width, c.size, c.minimum), c.want) << c.width << " " << c.size;
    }
}

// Opacity is a percentage mapped onto 0..255 and cut toward zero rather than rounded: 48 gives
// 122.4 → 122 and 5 gives 12.75 → 12. Values outside 0..100 are clamped, so 150 gives 255 and -20
// gives 0.
TEST(Watermark, BlockAlpha) {
    for (auto [opacity, alpha] :
         std::vector<std::pair<int, int>>{{48, 122}, {5, 12}, {100, 255}, {0, 0}, {150, 255}, {-20, 0}}) {
        BatchSettings s;
        s.watermark_opacity = opacity;
        EXPECT_EQ(watermark_block_alpha(s), alpha) << opacity;
    }
}

// The alpha always comes from the second argument. The accepted inputs are six-digit or
// three-digit hex (with surrounding spaces trimmed), colour names in any letter case and the rgb()
// form. Anything else falls back to white, including hex that carries its own alpha, five hex
// digits and the empty string.
TEST(Watermark, ParseHexColor) {
    using C = std::array<int, 4>;
    EXPECT_EQ(parse_hex_color("#ff8800", 122), (C{255, 136, 0, 122}));
    // In the short form each digit is doubled, so F becomes 0xFF = 255 and 8 becomes 0x88 = 136.
    EXPECT_EQ(parse_hex_color("  #F80 ", 7), (C{255, 136, 0, 7}));
    EXPECT_EQ(parse_hex_color("Red", 255), (C{255, 0, 0, 255}));
    EXPECT_EQ(parse_hex_color("navy", 1), (C{0, 0, 128, 1}));
    EXPECT_EQ(parse_hex_color("rgb(1, 2, 3)", 9), (C{1, 2, 3, 9}));
    EXPECT_EQ(parse_hex_color("", 50), (C{255, 255, 255, 50}));
    EXPECT_EQ(parse_hex_color("#ff000080", 50), (C{255, 255, 255, 50}));  // own alpha: white
    EXPECT_EQ(parse_hex_color("#f008", 50), (C{255, 255, 255, 50}));
    EXPECT_EQ(parse_hex_color("not a colour", 50), (C{255, 255, 255, 50}));
    EXPECT_EQ(parse_hex_color("#12345", 50), (C{255, 255, 255, 50}));
}

// Worked numbers for the table: the right edge is 1000 - 101 - 10 = 889, the bottom edge is 500 -
// 51 - 10 = 439, and the centre is (1000 - 101) / 2 = 449.5 → 449 across and (500 - 51) / 2 =
// 224.5 → 224 down. The centre ignores the margin.
TEST(Watermark, ResolvePosition) {
    struct Case {
        std::string anchor;
        int x, y;
    };
    // Image 1000 x 500, block 101 x 51, margin 10.
    const std::vector<Case> cases = {
        {"Top Left", 10, 10},       {"Top Center", 449, 10},    {"Top Right", 889, 10},
        {"Center", 449, 224},       {"Bottom Left", 10, 439},   {"Bottom Center", 449, 439},
        {"Bottom Right", 889, 439}, {"bottom right", 889, 439}, {"middle", 889, 439},
        {"top left", 889, 439},  // other letter case: the fallback
    };
    // Anchors match only in title case or all lower case. Any other spelling lands on the
    // bottom-right corner.
    for (const auto& c : cases) {
        const auto corner = resolve_position(1000, 500, 101, 51, c.anchor, 10);
        EXPECT_EQ(corner.x, c.x) << c.anchor;
        EXPECT_EQ(corner.y, c.y) << c.anchor;
    }
    // A block larger than the image gives negative corners, so it overhangs both edges: (100 -
    // 301) / 2 = -100.5 → -101 and (100 - 151) / 2 = -25.5 → -26.
    const auto big = resolve_position(100, 100, 301, 151, "Center", 0);
    EXPECT_EQ(big.x, -101);  // halves round down, also below zero
    EXPECT_EQ(big.y, -26);
}

// Lookup order: with no name, the packaged face is used; a known name is found; an unknown or
// empty name falls back to the built-in font.
TEST(Watermark, FontLookupOrder) {
    EXPECT_FALSE(load_font(32)->is_builtin());  // the packaged Montserrat Medium
    EXPECT_FALSE(load_font(32, "Roboto Medium")->is_builtin());
    EXPECT_TRUE(load_font(32, "No Such Font Anywhere")->is_builtin());
    EXPECT_TRUE(load_font(32, "")->is_builtin());

    // A file path, and names found in the system's font folders with and without ".ttf".
    TempDir dir;
    const fs::path folder = dir / "share" / "fonts" / "nested";
    fs::create_directories(folder);
    // The copy sits in a nested folder, so the later name lookups show that font folders are
    // searched below their top level.
    fs::copy_file(resource_path("assets/fonts/Roboto-Medium.ttf"), folder / "LookupFace.ttf");
    EXPECT_FALSE(load_font(20, (folder / "LookupFace.ttf").string())->is_builtin());
    // The old value is copied into a string before setenv runs, because setenv may overwrite the
    // memory that the getenv pointer refers to.
    const char* saved = std::getenv("XDG_DATA_DIRS");
    const std::string restore = saved ? saved : "";
    // Pointing the data directories at the temporary share folder makes its fonts folder the one
    // that is searched.
    setenv("XDG_DATA_DIRS", (dir / "share").c_str(), 1);
    EXPECT_FALSE(load_font(20, "LookupFace.ttf")->is_builtin());
    EXPECT_FALSE(load_font(20, "LookupFace")->is_builtin());
    // Restoring or unsetting the variable keeps later tests in the same process from searching a
    // temporary folder that no longer exists.
    if (saved)
        setenv("XDG_DATA_DIRS", restore.c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");

    // The built-in font draws, at its own fixed size and without an outline.
    const auto builtin = load_font(64, "No Such Font Anywhere");
    // The requested size of 64 is ignored: "Hi" still fits in 12 x 13 pixels, and even with an
    // outline width asked for, the mask carries no outline.
    EXPECT_FALSE(builtin->supports_outline());
    const TextMask mask = builtin->render("Hi", 3);
    EXPECT_GT(mask.width, 0);
    EXPECT_LE(mask.width, 12);
    EXPECT_LE(mask.height, 13);
    EXPECT_TRUE(mask.outline.empty());
}

// The margin scales with the width, 24 at 1280 and 12 at 640, so the lower-right ink pixel lands
// at width - margin - 1 on each axis.
TEST(Watermark, DefaultTextSitsInTheBottomRightCornerWithItsMargin) {
    const BatchSettings s = text_settings();
    for (auto [width, height, margin] :
         std::vector<std::tuple<int, int, int>>{{1280, 720, 24}, {640, 360, 12}}) {
        const vips::VImage out = apply_watermark(solid_image(width, height, {0, 0, 0}), s);
        ASSERT_EQ(out.bands(), 4);
        ASSERT_EQ(out.width(), width);
        const auto ink = bounding_box(out, 0);  // white text on black
        // Ink has to be found before its edges are compared with the expected corner.
        ASSERT_GE(ink.x1, 0);
        EXPECT_NEAR(ink.x1, width - margin - 1, 1) << width;
        EXPECT_NEAR(ink.y1, height - margin - 1, 1) << width;
        // Compositing the block over the image keeps every value inside the 8-bit range.
        EXPECT_LE(out.max(), 255);
        // Text at alpha 122 over black: the brightest text pixel is 122.
        EXPECT_NEAR(out[0].max(), 122, 1);
    }
}

// Sizes scale by width / 1280, so 32 at 640 renders exactly like 16 at 1280 and is narrower than
// 32 at 1280.
TEST(Watermark, FontSizeScalesWithTheWidthDownToEightPixels) {
    BatchSettings s = text_settings();
    BatchSettings half = s;
    half.watermark_font_size = 16;
    const vips::VImage at640 = text_block(640, s);
    const vips::VImage direct = text_block(1280, half);
    EXPECT_EQ(at640.width(), direct.width());
    EXPECT_EQ(at640.height(), direct.height());
    EXPECT_LT(at640.width(), text_block(1280, s).width());

    BatchSettings twelve = s;
    twelve.watermark_font_size = 12;
    BatchSettings eight = s;
    eight.watermark_font_size = 8;
    // 12 * 320 / 1280 = 3, which is raised to the eight-pixel floor and so matches size 8 rendered
    // at 1280.
    const vips::VImage small = text_block(320, twelve);  // 3 px scaled, held to 8
    EXPECT_EQ(small.width(), text_block(1280, eight).width());
    EXPECT_EQ(small.height(), text_block(1280, eight).height());
}

// Opacity 100 makes the drawn pixels fully opaque, so the colour checks below can require an alpha
// of 255. The stroke mode is accepted with spaces around it and a capital letter.
TEST(Watermark, OutlineWidthScalesAndIsAtLeastOnePixel) {
    BatchSettings plain = text_settings();
    plain.watermark_opacity = 100;
    BatchSettings outlined = plain;
    outlined.watermark_stroke_mode = " Color ";
    outlined.watermark_stroke_color = "#000000";
    // The outline adds its width on each side: 1 pixel at 320 (2 in total) and 2 pixels at 1280 (4
    // in total).
    for (auto [width, grow] : std::vector<std::pair<int, int>>{{320, 2}, {1280, 4}}) {
        const vips::VImage a = text_block(width, plain);
        const vips::VImage b = text_block(width, outlined);
        EXPECT_NEAR(b.width() - a.width(), grow, 1) << width;
        EXPECT_NEAR(b.height() - a.height(), grow, 1) << width;
    }
    // The outline is drawn in its colour: opaque black pixels exist around white ones.
    const vips::VImage b = text_block(1280, outlined);
    // Each mask is non-zero where a pixel is both opaque and near black, or near white; a maximum
    // above zero means at least one such pixel exists.
    const vips::VImage opaque_black = (b[3] == 255) & (b[0] < 10);
    const vips::VImage opaque_white = (b[3] == 255) & (b[0] > 245);
    EXPECT_GT(opaque_black.max(), 0);
    EXPECT_GT(opaque_white.max(), 0);
}

// A padding of 0 stands for 6 pixels at 1280, which scale to 3 at 640. The corner pixel is pure
// box colour: #102030 is 16, 32, 48, carried at the block alpha of 122.
TEST(Watermark, BoxWithDefaultPaddingAndOneAlphaForEverything) {
    BatchSettings s = text_settings();
    s.watermark_background_mode = "color";
    s.watermark_background_color = "#102030";
    s.watermark_background_padding = 0;  // counts as 6
    BatchSettings no_box = text_settings();
    for (auto [width, pad] : std::vector<std::pair<int, int>>{{1280, 6}, {640, 3}}) {
        const vips::VImage box = text_block(width, s);
        const vips::VImage text = text_block(width, no_box);
        EXPECT_EQ(box.width(), text.width() + 2 * pad) << width;
        EXPECT_EQ(box.height(), text.height() + 2 * pad) << width;
        EXPECT_EQ(pixel(box, 0, 0), (std::vector<double>{16, 32, 48, 122}));
        EXPECT_EQ(box[3].min(), 122);  // text and box carry the same alpha
        EXPECT_EQ(box[3].max(), 122);
    }
    // The text alpha follows the same truncating mapping as the block alpha.
    for (auto [opacity, alpha] : std::vector<std::pair<int, int>>{{100, 255}, {5, 12}, {48, 122}}) {
        BatchSettings o = text_settings();
        o.watermark_opacity = opacity;
        EXPECT_EQ(text_block(1280, o)[3].max(), alpha) << opacity;
    }
}

// A typed text size or box padding far beyond any picture fails the image with a
// clear message before the block's pixels are allocated (many gigabytes and
// minutes of rendering otherwise).
TEST(Watermark, TextBlockFarLargerThanAnyPictureFailsAtOnce) {
    // Each case is expected to fail with its own message. The padding near the int limit checks
    // that doubling it cannot wrap into a small size.
    struct Case {
        int font_size;
        int padding;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{20000, 6, "Watermark text is too large"},
                                          {32, 20000, "Watermark is too large"},
                                          {32, 2'000'000'000, "Watermark is too large"}}) {
        BatchSettings s = text_settings();
        s.watermark_text = "Corvanta Corvanta";
        s.watermark_font_size = c.font_size;
        s.watermark_background_mode = "color";
        s.watermark_background_padding = c.padding;
        // The message of the error raised by the call is matched by substring, so only the quoted
        // part has to appear.
        EXPECT_THAT(testing::error_of([&] { build_watermark_block(1280, s); }), ::testing::HasSubstr(c.message))
            << c.font_size << " " << c.padding;
    }
    // A 1500 size renders a block taller than 900 pixels instead of failing, so the limit sits
    // above real use.
    BatchSettings big = text_settings();
    big.watermark_font_size = 1500;  // a big but sane watermark still renders
    EXPECT_GT(text_block(1280, big).height(), 900);
}

// Each logo is a solid PNG named by its width in the fixture's temporary folder, so two logos of
// the same width in one test share one file. The folder lasts as long as the test.
class WatermarkLogo : public ::testing::Test {
protected:
    fs::path logo(int width, int height, const std::vector<double>& colour = {200, 40, 40}) {
        return save_fixture(solid_image(width, height, colour),
                            dir_ / ("logo" + std::to_string(width) + ".png"));
    }
    TempDir dir_;
};

// At 1280 the 500 x 250 logo comes out 230 x 115, keeping its 2:1 shape, followed by a 12-pixel
// gap and then the text. The logo is centred vertically; its first and last pixels carry the block
// alpha of 122, and the gap is fully transparent.
TEST_F(WatermarkLogo, LayoutRightPutsTheScaledLogoFirstThenTheGap) {
    BatchSettings s = text_settings();
    s.watermark_type = "both";
    s.watermark_text_image_layout = "right";
    s.watermark_image_path = logo(500, 250).string();
    const vips::VImage block = build_watermark_block(1280, s);
    const vips::VImage text = text_block(1280, s);
    EXPECT_EQ(block.width(), 230 + 12 + text.width());
    EXPECT_EQ(block.height(), std::max(115, text.height()));
    const int logo_top = (block.height() - 115) / 2;
    EXPECT_EQ(pixel(block, 0, logo_top), (std::vector<double>{200, 40, 40, 122}));
    EXPECT_EQ(pixel(block, 229, logo_top + 114), (std::vector<double>{200, 40, 40, 122}));
    const vips::VImage gap = block.extract_area(230, 0, 12, block.height());
    EXPECT_EQ(gap[3].max(), 0);
    EXPECT_GT(block.extract_area(242, 0, text.width(), block.height())[3].max(), 0);
}

// The layout word names where the text goes relative to the logo: "left" puts the logo after the
// text, "above" puts it under the text, and "below" puts it at the top. Either way it is centred
// across the other axis, with a 12-pixel gap.
TEST_F(WatermarkLogo, SideBySideAndStackedLayouts) {
    BatchSettings s = text_settings();
    s.watermark_type = "both";
    s.watermark_image_path = logo(100, 100).string();
    s.watermark_scale_percent = 10;  // 128 x 128 at 1280
    const vips::VImage text = text_block(1280, s);
    struct Case {
        std::string layout;
        int w, h;
        int logo_x, logo_y;
    };
    const int tw = text.width(), th = text.height();
    const std::vector<Case> cases = {
        {"left", tw + 12 + 128, std::max(th, 128), tw + 12, (std::max(th, 128) - 128) / 2},
        {"above", std::max(tw, 128), th + 12 + 128, (std::max(tw, 128) - 128) / 2, th + 12},
        {"below", std::max(tw, 128), th + 12 + 128, (std::max(tw, 128) - 128) / 2, 0},
    };
    for (const auto& c : cases) {
        s.watermark_text_image_layout = c.layout;
        const vips::VImage block = build_watermark_block(1280, s);
        EXPECT_EQ(block.width(), c.w) << c.layout;
        EXPECT_EQ(block.height(), c.h) << c.layout;
        EXPECT_EQ(pixel(block, c.logo_x, c.logo_y)[0], 200) << c.layout;
        EXPECT_EQ(pixel(block, c.logo_x + 127, c.logo_y + 127)[0], 200) << c.layout;
    }
}

// In overlay layouts the block takes the logo's size and the text is clipped to it, starting from
// its left end. "top" and "bottom" pin the text to that edge. An unknown word such as "anything"
// also overlays rather than failing.
TEST_F(WatermarkLogo, OverlayLayoutsCutTheTextAtTheLogosEdges) {
    BatchSettings s = text_settings();
    s.watermark_type = "both";
    s.watermark_opacity = 100;
    s.watermark_color = "#ffffff";
    s.watermark_image_path = logo(100, 100, {0, 0, 0}).string();
    s.watermark_scale_percent = 5;  // 64 x 64, narrower than the text
    for (const std::string layout : {"top", "bottom", "center", "anything"}) {
        s.watermark_text_image_layout = layout;
        const vips::VImage block = build_watermark_block(1280, s);
        EXPECT_EQ(block.width(), 64) << layout;
        EXPECT_EQ(block.height(), 64) << layout;
        const auto ink = bounding_box(block, 0, 128);  // white text over the black logo
        ASSERT_GE(ink.x1, 0) << layout;
        EXPECT_LE(ink.x0, 3) << layout;  // shown from its left end
        if (layout == "top") {
            EXPECT_LE(ink.y0, 2);
        }
        if (layout == "bottom") {
            EXPECT_GE(ink.y1, 61);
        }
    }
}

// Opacity 50 gives 127.5 → 127. The text drawn over the opaque logo does not push any pixel's
// alpha above that value.
TEST_F(WatermarkLogo, TextOverTheLogoCarriesNoMoreThanTheBlockAlpha) {
    BatchSettings s = text_settings();
    s.watermark_type = "both";
    s.watermark_opacity = 50;  // block alpha 127
    s.watermark_color = "#ffffff";
    s.watermark_image_path = logo(100, 100, {0, 0, 0}).string();
    s.watermark_scale_percent = 20;
    for (const std::string layout : {"top", "bottom", "center"}) {
        s.watermark_text_image_layout = layout;
        const vips::VImage block = build_watermark_block(1280, s);
        EXPECT_EQ(block[3].max(), 127) << layout;
        EXPECT_GT(bounding_box(block, 0, 100).x1, 0) << layout;  // the white text is there
    }
}

// Missing parts fall back: blank text shows the logo, no logo shows the text, and when both are
// absent a 1 x 1 fully transparent block is returned. A red channel of 200 with some alpha marks
// the logo; white marks the text.
TEST_F(WatermarkLogo, TypeDecidesWithFallbacks) {
    const fs::path path = logo(50, 25);
    struct Case {
        std::string type;
        std::string text;
        bool with_logo;
        std::string shows;  // "text", "logo", "both", "nothing"
    };
    const std::vector<Case> cases = {
        {"text", "Corvanta", true, "text"},  {"text", "   ", true, "logo"},
        {"image", "Corvanta", true, "logo"}, {"image", "Corvanta", false, "text"},
        {"both", "Corvanta", true, "both"},  {"both", "", true, "logo"},
        {"both", "Corvanta", false, "text"}, {"both", "", false, "nothing"},
    };
    for (const auto& c : cases) {
        BatchSettings s = text_settings();
        s.watermark_type = c.type;
        s.watermark_text = c.text;
        s.watermark_image_path = c.with_logo ? path.string() : "";
        s.watermark_scale_percent = 10;
        const vips::VImage block = build_watermark_block(1280, s);
        const bool has_red = ((block[0] == 200) & (block[3] > 0)).max() > 0;
        const bool has_white = ((block[0] == 255) & (block[1] == 255)).max() > 0;
        const std::string seen = c.shows;
        if (seen == "nothing") {
            EXPECT_EQ(block.width(), 1);
            EXPECT_EQ(block.height(), 1);
            EXPECT_EQ(block[3].max(), 0);
        } else {
            EXPECT_EQ(has_red, seen != "text") << c.type << " '" << c.text << "'";
            EXPECT_EQ(has_white, seen != "logo") << c.type << " '" << c.text << "'";
        }
    }
}

TEST_F(WatermarkLogo, LogoAlphaTimesBlockAlpha) {
    BatchSettings s = text_settings();
    s.watermark_type = "image";
    // A half-transparent four-band logo shows that the logo's own alpha is multiplied by the block
    // alpha rather than replaced.
    s.watermark_image_path = save_fixture(solid_image(40, 40, {10, 20, 30, 128}), dir_ / "half.png").string();
    s.watermark_scale_percent = 100;
    const vips::VImage block = build_watermark_block(40, s);                 // 40 wide: no resampling
    EXPECT_EQ(pixel(block, 20, 20), (std::vector<double>{10, 20, 30, 61}));  // 128 * 122 / 255 = 61.2
}

// At 300 percent of a 200-wide image the logo is far wider than the picture. The output keeps the
// image's size, the overhang is cut off, and the centre pixel turns red over the blue source.
TEST_F(WatermarkLogo, LogoLargerThanTheImageIsCut) {
    BatchSettings s = text_settings();
    s.watermark_type = "image";
    s.watermark_image_path = logo(300, 300).string();
    s.watermark_scale_percent = 300;
    const vips::VImage out = apply_watermark(solid_image(200, 100, {0, 0, 255}), s);
    EXPECT_EQ(out.width(), 200);
    EXPECT_EQ(out.height(), 100);
    EXPECT_GT(pixel(out, 100, 50)[0], 50);  // covered by the logo
}

// A logo path that cannot be decoded raises ImageError even for text-only watermarks. Through
// process_image this becomes a failed result whose message names the file.
TEST_F(WatermarkLogo, UnreadableLogoFailsTheImage) {
    BatchSettings s = text_settings();
    s.watermark_type = "text";  // the logo is built whatever the type
    s.watermark_image_path = dir_.write("broken.png", "not a picture").string();
    EXPECT_THROW(build_watermark_block(1280, s), ImageError);

    const fs::path src = save_fixture(solid_image(300, 200, {9, 9, 9}), dir_ / "in" / "a.png");
    const FileJobResult r = process_image(src, dir_ / "out", s, 0);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("broken.png"), std::string::npos) << r.message;
}

// A JPEG source written as PNG keeps the four bands the watermark adds, and the bright text shows
// over the black source.
TEST_F(WatermarkLogo, PipelineWatermarksImagesAndKeepsAlphaInPng) {
    BatchSettings s = text_settings();
    s.resize_enabled = false;
    s.image_target_format = "png";
    const fs::path src = save_fixture(solid_image(640, 360, {0, 0, 0}), dir_ / "in" / "rgb.jpg");
    const FileJobResult r = process_image(src, dir_ / "out", s, 0);
    ASSERT_TRUE(r.success) << r.message;
    const vips::VImage out = testing::decode(r.output_path);
    EXPECT_EQ(out.bands(), 4);
    EXPECT_GT(out[0].max(), 100);  // the text is there

    // When the watermark applies only to video, the image output stays near the black source.
    s.watermark_apply_to = "video";  // images untouched
    const FileJobResult video_only = process_image(src, dir_ / "out2", s, 0);
    ASSERT_TRUE(video_only.success) << video_only.message;
    EXPECT_LT(testing::decode(video_only.output_path)[0].max(), 10);
}

// The margin scales by 1920 / 1280: 24 * 1.5 = 36. The block comes back as four 8-bit bands.
TEST_F(WatermarkLogo, PlacementForAnOutputSize) {
    BatchSettings s = text_settings();
    s.watermark_position = "Top Left";
    const WatermarkPlacement p = place_watermark(1920, 1080, s);
    EXPECT_EQ(p.corner.x, 36);  // 24 scaled to 1920
    EXPECT_EQ(p.corner.y, 36);
    EXPECT_EQ(p.block.bands(), 4);
    EXPECT_EQ(p.block.format(), VIPS_FORMAT_UCHAR);
}

}  // namespace
}  // namespace corvanta
