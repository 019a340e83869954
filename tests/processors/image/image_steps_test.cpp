// The single steps of the image pipeline: sizes, crops, colour correction,
// Lanczos resampling, decoding of unusual layouts, extensions and colour texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "processors/image/image_processor.hpp"
#include "processors/image/lanczos.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

using testing::decode;
using testing::gradient_rgb;
using testing::image_from_pixels;
using testing::pixel;
using testing::save_fixture;
using testing::solid_image;
using testing::TempDir;

BatchSettings resize_settings(const std::string& mode, int value, bool keep_aspect = true) {
    BatchSettings s;
    s.resize_mode = mode;
    s.resize_value = value;
    s.maintain_aspect = keep_aspect;
    return s;
}

TEST(ImageSteps, ResizeDimensions) {
    struct Case {
        std::string mode;
        int value;
        bool keep;
        int w, h, want_w, want_h;
    };
    const std::vector<Case> cases = {
        {"width", 1080, true, 4000, 3000, 1080, 810},
        {"width", 1080, false, 4000, 3000, 1080, 3000},
        {"height", 300, true, 4000, 3000, 400, 300},
        {"height", 300, false, 4000, 3000, 4000, 300},
        {"width", 8000, true, 4000, 3000, 8000, 6000},  // enlarging is allowed
        {"width", 0, true, 400, 300, 1, 1},             // value held to 1
        {"percentage", 50, true, 4000, 3000, 2000, 1500},
        {"percentage", 0, true, 4000, 3000, 40, 30},  // 0 counts as 1 per cent
        {"percentage", 0, true, 50, 50, 1, 1},        // never below 1 x 1
        {"anything", 200, true, 10, 5, 20, 10},       // other modes scale by per cent
        {"width", 10, true, 1000, 20, 10, 1},         // derived side held to 1 pixel
        {"height", 10, true, 20, 1000, 1, 10},
    };
    for (const auto& c : cases) {
        const auto [w, h] = resize_dimensions(c.w, c.h, resize_settings(c.mode, c.value, c.keep));
        EXPECT_EQ(w, c.want_w) << c.mode << " " << c.value << " on " << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.mode << " " << c.value << " on " << c.w << "x" << c.h;
    }
    EXPECT_THROW(resize_dimensions(4000, 3000, resize_settings("percentage", 100000)), ImageError);
}

TEST(ImageSteps, LanczosResizeHitsExactSizesAndKeepsFlatColour) {
    const vips::VImage flat = solid_image(37, 23, {40, 120, 200});
    for (auto [w, h] : std::vector<std::pair<int, int>>{{10, 7}, {74, 46}, {100, 5}, {3, 60}, {37, 23}}) {
        const vips::VImage out = lanczos_resize(flat, w, h);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        EXPECT_EQ(out.bands(), 3);
        EXPECT_EQ(out.format(), VIPS_FORMAT_UCHAR);
        EXPECT_NEAR(out.min(), 40, 1) << w << "x" << h;
        EXPECT_NEAR(out.max(), 200, 1) << w << "x" << h;
    }
}

TEST(ImageSteps, LanczosResizeTakesAnyReductionFactor) {
    // Factors of several hundred (a photo resized to a few pixels, a narrow strip
    // whose derived side is held to 1 pixel) are resampled like any other.
    const vips::VImage ramp = gradient_rgb(2000, 600);  // red = x mod 256
    struct Case {
        int w, h;
    };
    for (const auto& c : std::vector<Case>{{1, 1}, {5, 600}, {2000, 1}, {4, 2}, {1, 900}}) {
        for (int bands : {3, 4}) {
            const vips::VImage in = bands == 4 ? ramp.bandjoin_const({255}) : ramp;
            const vips::VImage out = lanczos_resize(in, c.w, c.h);
            ASSERT_EQ(out.width(), c.w);
            ASSERT_EQ(out.height(), c.h);
            EXPECT_EQ(out.bands(), bands);
            EXPECT_NEAR(out[2].avg(), 128, 1) << c.w << "x" << c.h;  // blue is flat
            if (c.w == 1) {
                EXPECT_NEAR(out[0].avg(), ramp[0].avg(), 2) << c.w << "x" << c.h;  // the row's mean
            }
        }
    }
}

TEST(ImageSteps, LanczosResizeDoesNotBleedColourFromTransparentPixels) {
    // Left half opaque red, right half fully transparent green.
    std::vector<unsigned char> px;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x < 8)
                px.insert(px.end(), {255, 0, 0, 255});
            else
                px.insert(px.end(), {0, 255, 0, 0});
        }
    }
    const vips::VImage image = image_from_pixels(16, 8, 4, px);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{8, 4}, {32, 16}}) {
        const vips::VImage out = lanczos_resize(image, w, h);
        ASSERT_EQ(out.bands(), 4);
        for (int x = 0; x < w; ++x) {
            const auto p = pixel(out, x, h / 2);
            if (p[3] > 16) {
                EXPECT_LE(p[1], 8) << "green bled in at x=" << x << " for " << w << "x" << h;
            }
        }
    }
}

TEST(ImageSteps, LanczosResizeOfPixelsInMemoryMatchesTheImageResize) {
    // A ramp under a checkerboard of full and partial alpha, with a fully
    // transparent green corner: the in-memory resampler (icons) gives the image
    // resize's pixels, colour weighted by coverage alike.
    const int w = 160, h = 120;
    std::vector<unsigned char> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x > 120 && y > 90) {
                px.insert(px.end(), {0, 255, 0, 0});
                continue;
            }
            const int alpha = (x / 10 + y / 10) % 2 ? 255 : 40 + x;
            px.insert(px.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(2 * y),
                                 static_cast<unsigned char>(255 - x), static_cast<unsigned char>(alpha)});
        }
    }
    const vips::VImage image = image_from_pixels(w, h, 4, px);
    for (auto [out_w, out_h] : std::vector<std::pair<int, int>>{{30, 22}, {96, 96}, {160, 60}, {400, 250}}) {
        const vips::VImage want = lanczos_resize(image, out_w, out_h).copy_memory();
        ASSERT_EQ(want.bands(), 4);
        const auto* wanted = static_cast<const unsigned char*>(want.data());
        const std::vector<unsigned char> got = lanczos_resize_rgba(px.data(), w, h, out_w, out_h);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(out_w) * out_h * 4);
        int worst = 0;
        for (int y = 0; y < out_h; ++y) {
            for (int x = 0; x < out_w; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * out_w + x) * 4;
                const unsigned char* p = wanted + at;
                const unsigned char* q = got.data() + at;
                worst = std::max(worst, std::abs(p[3] - q[3]));
                // Colour under almost no coverage is a matter of rounding.
                if (p[3] < 16) continue;
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
            }
        }
        EXPECT_LE(worst, 3) << out_w << "x" << out_h;
    }
}

// The same resampling of a large image, in strips as its source is read and
// in one pass over the whole: `bands` of noise (with alpha of every level) to
// `w` x `h`.
TEST(ImageSteps, ALargeImageIsReducedInStripsToTheSamePixelsAsInOnePass) {
    struct Case {
        int bands, w, h;
    };
    // Factors below and above 2, unequal on the two axes, one output line, and
    // one output column.
    const std::vector<Case> cases = {{3, 1000, 700}, {3, 433, 217}, {4, 433, 217},
                                     {4, 90, 600},   {3, 1299, 1}, {3, 1, 899}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bands) + " bands to " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const vips::VImage image = testing::noise_rgb(1300, 900, 7, c.bands).copy_memory();
        // Read by the library's worker threads, each taking strips of its own.
        const vips::VImage streamed = lanczos_resize(image, c.w, c.h).copy_memory();
        ASSERT_EQ(streamed.width(), c.w);
        ASSERT_EQ(streamed.height(), c.h);
        ASSERT_EQ(streamed.bands(), c.bands);
        std::vector<unsigned char> whole(static_cast<std::size_t>(c.w) * c.h * c.bands);
        lanczos_rows(c.bands, static_cast<const unsigned char*>(image.data()),
                     VIPS_IMAGE_SIZEOF_LINE(image.get_image()), image.width(), image.height(), whole.data(),
                     static_cast<std::size_t>(c.w) * c.bands, c.w, c.h);
        EXPECT_EQ(std::memcmp(streamed.data(), whole.data(), whole.size()), 0);
    }
}

TEST(ImageSteps, ALargeReductionIsALanczosReductionAsTheLibraryMakesIt) {
    // Placed and weighted as the library's own Lanczos-3 reducer places and
    // weighs its taps: a tap half a pixel off shows on noise as a difference of
    // tens of levels. The two differ at the edges, where the library repeats
    // the border pixels and this resampler leaves them out.
    const vips::VImage image = testing::noise_rgb(1500, 1000, 3, 3).gaussblur(0.8).cast(VIPS_FORMAT_UCHAR);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1080, 720}, {500, 333}, {640, 480}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const vips::VImage ours = lanczos_resize(image, w, h);
        const vips::VImage library = image.reduce(1500.0 / w, 1000.0 / h,
                                                  vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        const vips::VImage difference = (ours.cast(VIPS_FORMAT_INT) - library.cast(VIPS_FORMAT_INT)).abs();
        const vips::VImage inner = difference.extract_area(4, 4, w - 8, h - 8);
        EXPECT_LE(inner.max(), 4);
        EXPECT_LT(inner.avg(), 0.5);
    }
}

TEST(ImageSteps, LanczosEnlargementOf8BitPixelsMatchesTheFloatingPointPath) {
    // 8-bit pixels are enlarged in one pass straight to 8 bits; floating-point
    // input goes through the library's premultiply, one axis at a time and the
    // library's unpremultiply. Both must give the same pixels, alpha or not,
    // also where one axis is reduced (by the library's reducer on both paths).
    for (int bands : {3, 4}) {
        const vips::VImage image = testing::noise_rgb(64, 48, 5, bands);
        for (auto [w, h] : std::vector<std::pair<int, int>>{{108, 81}, {128, 96}, {150, 20}, {64, 100}, {7, 90}}) {
            const vips::VImage fast = lanczos_resize(image, w, h);
            const vips::VImage reference = lanczos_resize(image.cast(VIPS_FORMAT_FLOAT), w, h);
            ASSERT_EQ(fast.width(), w);
            ASSERT_EQ(fast.height(), h);
            ASSERT_EQ(fast.bands(), bands);
            EXPECT_EQ(fast.format(), VIPS_FORMAT_UCHAR);
            EXPECT_LE((fast.cast(VIPS_FORMAT_INT) - reference.cast(VIPS_FORMAT_INT)).abs().max(), 1)
                << bands << " bands, " << w << "x" << h;
        }
    }
}

TEST(ImageSteps, LanczosEnlargementKeepsTheColourOfFaintPixels) {
    // Premultiplied by alpha 3, these colours keep only about two levels each
    // unless they stay in floating point through the resampling.
    const vips::VImage faint = solid_image(6, 6, {201, 99, 7, 3});
    for (auto [w, h] : std::vector<std::pair<int, int>>{{12, 12}, {12, 6}, {6, 12}}) {
        const auto p = pixel(lanczos_resize(faint, w, h), w / 2, h / 2);
        EXPECT_NEAR(p[0], 201, 2) << w << "x" << h;
        EXPECT_NEAR(p[1], 99, 2) << w << "x" << h;
        EXPECT_NEAR(p[2], 7, 2) << w << "x" << h;
        EXPECT_EQ(p[3], 3) << w << "x" << h;
    }
}

TEST(ImageSteps, LanczosEnlargementIsCentredAndRings) {
    // A bump in the middle of a symmetric row: a correctly centred filter keeps the
    // row symmetric when it doubles it, and Lanczos rings around the bump.
    const std::vector<int> row = {50, 50, 50, 50, 50, 200, 200, 50, 50, 50, 50, 50};
    std::vector<unsigned char> rgb;
    for (int v : row) rgb.insert(rgb.end(), {static_cast<unsigned char>(v), 0, 0});
    const vips::VImage wide = lanczos_resize(image_from_pixels(12, 1, 3, rgb), 24, 1);
    const vips::VImage tall = lanczos_resize(image_from_pixels(1, 12, 3, rgb), 1, 24);
    double lowest = 255;
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(pixel(wide, i, 0)[0], pixel(wide, 23 - i, 0)[0]) << i;
        EXPECT_EQ(pixel(wide, i, 0)[0], pixel(tall, 0, i)[0]) << i;
        lowest = std::min(lowest, pixel(wide, i, 0)[0]);
    }
    EXPECT_EQ(pixel(wide, 0, 0)[0], 50);
    EXPECT_GE(pixel(wide, 11, 0)[0], 190);
    EXPECT_LT(lowest, 50);
}

TEST(ImageSteps, CropToRatio) {
    const vips::VImage square = gradient_rgb(1080, 1080);
    const vips::VImage wide = crop_to_ratio(square, "16:9");
    EXPECT_EQ(wide.width(), 1080);
    EXPECT_EQ(wide.height(), 607);
    EXPECT_EQ(pixel(wide, 0, 0)[1], 236 % 256);  // starts 236 rows down

    const vips::VImage landscape = gradient_rgb(1080, 810);
    const vips::VImage one = crop_to_ratio(landscape, "1:1");
    EXPECT_EQ(one.width(), 810);
    EXPECT_EQ(one.height(), 810);
    EXPECT_EQ(pixel(one, 0, 0)[0], 135);  // (1080 - 810) / 2

    const vips::VImage tall = crop_to_ratio(landscape, "9:16");
    EXPECT_EQ(tall.width(), 455);
    EXPECT_EQ(tall.height(), 810);
    const vips::VImage four_five = crop_to_ratio(landscape, "4:5");
    EXPECT_EQ(four_five.width(), 648);
    EXPECT_EQ(crop_to_ratio(landscape, "3:2").height(), 720);

    EXPECT_EQ(crop_to_ratio(landscape, "Original").width(), 1080);
    EXPECT_EQ(crop_to_ratio(landscape, "7:3").width(), 1080);  // unknown keys crop nothing
}

TEST(ImageSteps, AutoColorCorrectExactValues) {
    const std::vector<unsigned char> rgb = {50, 100, 10, 200, 60, 90, 125, 80, 250};
    const vips::VImage out = auto_color_correct(image_from_pixels(3, 1, 3, rgb));
    ASSERT_EQ(out.bands(), 3);
    EXPECT_EQ(pixel(out, 0, 0), (std::vector<double>{0, 255, 0}));
    EXPECT_EQ(pixel(out, 1, 0), (std::vector<double>{255, 0, 84}));
    EXPECT_EQ(pixel(out, 2, 0), (std::vector<double>{125, 125, 255}));

    // RGBA: the colour channels are corrected the same way, alpha stays as it was.
    const std::vector<unsigned char> rgba = {50, 100, 10, 255, 200, 60, 90, 128, 125, 80, 250, 0};
    const vips::VImage with_alpha = auto_color_correct(image_from_pixels(3, 1, 4, rgba));
    ASSERT_EQ(with_alpha.bands(), 4);
    EXPECT_EQ(pixel(with_alpha, 0, 0), (std::vector<double>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(with_alpha, 1, 0), (std::vector<double>{255, 0, 84, 128}));
    EXPECT_EQ(pixel(with_alpha, 2, 0), (std::vector<double>{125, 125, 255, 0}));

    // A channel with a single value is left alone by the contrast step; grey stays grey.
    const vips::VImage grey = auto_color_correct(solid_image(4, 4, {90, 90, 90}));
    EXPECT_EQ(pixel(grey, 1, 1), (std::vector<double>{90, 90, 90}));
}

TEST(ImageSteps, OpenImageGivesRgbOrRgbaForEveryLayout) {
    TempDir dir;
    const vips::VImage rgb = gradient_rgb(40, 30);
    struct Case {
        std::string name;
        vips::VImage image;
        vips::VOption* options;
        int bands;
    };
    const std::vector<Case> cases = {
        {"rgb.png", rgb, nullptr, 3},
        {"rgba.png", rgb.bandjoin_const({200}), nullptr, 4},
        {"grey.png", rgb[0].copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         nullptr, 4},
        {"palette.png", rgb, vips::VImage::option()->set("palette", true), 4},
        {"deep.png", (rgb.cast(VIPS_FORMAT_USHORT) * 256).cast(VIPS_FORMAT_USHORT),
         vips::VImage::option()->set("bitdepth", 16), 4},
        {"cmyk.jpg",
         rgb.bandjoin_const({0}).copy(
             vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK)),
         nullptr, 4},
    };
    for (const auto& c : cases) {
        vips::VImage source = c.image;
        if (c.name == "deep.png") {
            source = source.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        }
        const auto path = save_fixture(source, dir / c.name, c.options);
        const vips::VImage opened = open_image(path);
        EXPECT_EQ(opened.bands(), c.bands) << c.name;
        EXPECT_EQ(opened.format(), VIPS_FORMAT_UCHAR) << c.name;
        EXPECT_EQ(opened.interpretation(), VIPS_INTERPRETATION_sRGB) << c.name;
        EXPECT_EQ(opened.width(), 40) << c.name;
    }
}

TEST(ImageSteps, PaletteBmpBecomesRgba) {
    // An 8-bit palette BMP of 4 x 2 pixels, drawn by hand: the library's loader
    // hands it over as plain RGB.
    TempDir dir;
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    const int w = 4, h = 2;
    std::string palette;
    for (int i = 0; i < 256; ++i) palette += std::string{static_cast<char>(i), 0, static_cast<char>(255 - i), 0};
    const std::string rows = std::string{0, 1, 2, 3} + std::string{4, 5, 6, 7};  // 4 bytes a row, no padding
    const std::uint32_t offset = 14 + 40 + 1024;
    const std::string bmp = "BM" + le(offset + rows.size(), 4) + le(0, 4) + le(offset, 4) + le(40, 4) + le(w, 4) +
                            le(h, 4) + le(1, 2) + le(8, 2) + le(0, 4) + le(rows.size(), 4) + le(2835, 4) +
                            le(2835, 4) + le(256, 4) + le(0, 4) + palette + rows;
    const auto path = dir.write("palette.bmp", bmp);
    const vips::VImage opened = open_image(path);
    EXPECT_EQ(opened.bands(), 4);
    EXPECT_EQ(opened.width(), w);
    EXPECT_EQ(pixel(opened, 0, 0)[3], 255);
}

TEST(ImageSteps, OpenImageReadsEveryInputFormatByContent) {
    TempDir dir;
    const vips::VImage rgb = gradient_rgb(40, 30);
    for (const std::string ext : {"jpg", "png", "webp", "tif", "gif", "heic", "avif", "bmp"}) {
        const auto path = dir / ("source." + ext);
        rgb.write_to_file(path.c_str());
        const auto renamed = dir / ("source_" + ext + ".jpg");  // the name does not matter
        std::filesystem::copy_file(path, renamed);
        for (const auto& p : {path, renamed}) {
            const vips::VImage opened = open_image(p);
            EXPECT_EQ(opened.width(), 40) << p;
            EXPECT_EQ(opened.height(), 30) << p;
            EXPECT_GE(opened.bands(), 3) << p;
        }
    }
    // Formats outside the pipeline's set are refused even when the library knows them.
    const auto ppm = dir / "netpbm.ppm";
    rgb.write_to_file(ppm.c_str());
    EXPECT_THROW(open_image(ppm), ImageError);
}

TEST(ImageSteps, OpenImageAppliesExifOrientation) {
    TempDir dir;
    // Stored 60 x 40 with a red block at the stored top-left; orientation 6 turns
    // it clockwise for display, so the block ends up top-right on a 40 x 60 image.
    vips::VImage stored = solid_image(60, 40, {0, 0, 255});
    stored = stored.insert(solid_image(10, 10, {255, 0, 0}), 0, 0).copy();
    stored.set(VIPS_META_ORIENTATION, 6);
    const auto path = save_fixture(stored, dir / "turned.jpg", vips::VImage::option()->set("Q", 95));
    const vips::VImage upright = open_image(path);
    ASSERT_EQ(upright.width(), 40);
    ASSERT_EQ(upright.height(), 60);
    EXPECT_GT(pixel(upright, 35, 4)[0], 200);
    EXPECT_LT(pixel(upright, 4, 4)[0], 60);

    // The fused decode and resize gives the same upright picture.
    BatchSettings s = resize_settings("width", 20);
    const vips::VImage small = load_working_image(path, s);
    ASSERT_EQ(small.width(), 20);
    ASSERT_EQ(small.height(), 30);
    EXPECT_GT(pixel(small, 18, 1)[0], 200);
    EXPECT_LT(pixel(small, 1, 1)[0], 60);

    // Also when the resize enlarges the picture.
    s.resize_value = 80;
    const vips::VImage large = load_working_image(path, s);
    ASSERT_EQ(large.width(), 80);
    ASSERT_EQ(large.height(), 120);
    EXPECT_GT(pixel(large, 72, 6)[0], 200);
    EXPECT_LT(pixel(large, 6, 6)[0], 60);
}

TEST(ImageSteps, OutputExtension) {
    struct Case {
        std::string source;
        bool enabled;
        std::string image_target;
        std::string target;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"IMG_1.JPG", false, "png", "png", ".JPG"},  // switch off: the source's own, letter case kept
        {"IMG_1.JPG", true, "original", "jpg", ".JPG"},
        {"IMG_1.JPG", true, "Original", "jpg", ".JPG"},
        {"a.png", true, "jpeg", "jpg", ".jpg"},
        {"a.png", true, "JPEG", "jpg", ".jpg"},
        {"a.png", true, "WebP", "jpg", ".webp"},
        {"a.png", true, "", "tiff", ".tiff"},  // empty image target: the general target
        {"a.tif", true, "heic", "jpg", ".heic"},
    };
    for (const auto& c : cases) {
        BatchSettings s;
        s.format_enabled = c.enabled;
        s.image_target_format = c.image_target;
        s.target_format = c.target;
        EXPECT_EQ(output_extension(c.source, s), c.want) << c.source << " " << c.image_target;
    }
}

TEST(ImageSteps, NormalizeHexColor) {
    const std::array<int, 3> white{255, 255, 255};
    EXPECT_EQ(normalize_hex_color("#fff"), white);
    EXPECT_EQ(normalize_hex_color("#f80"), (std::array<int, 3>{255, 136, 0}));
    EXPECT_EQ(normalize_hex_color("#0a0b0c"), (std::array<int, 3>{10, 11, 12}));
    EXPECT_EQ(normalize_hex_color("  ##0A0B0C "), (std::array<int, 3>{10, 11, 12}));
    EXPECT_EQ(normalize_hex_color("000000"), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(normalize_hex_color("#12345"), white);
    EXPECT_EQ(normalize_hex_color("#0a0b0g"), white);
    EXPECT_EQ(normalize_hex_color(""), white);
    EXPECT_EQ(normalize_hex_color("red"), white);
}

}  // namespace
}  // namespace corvanta
