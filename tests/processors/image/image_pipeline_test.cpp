// process_image from source file to output file: sizes, formats, names,
// numbering and conflict handling, checked by probing the written files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "processors/image/image_processor.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::decode;
using testing::gradient_rgb;
using testing::pixel;
using testing::probe_image;
using testing::read_file;
using testing::save_fixture;
using testing::solid_image;
using testing::TempDir;

// Fixture for the process_image tests: each test builds its own TempDir, writes its source images
// under dir_/in with source() and reads what process_image wrote under out(), so one test's files
// never show up in another's listings.
class ImagePipeline : public ::testing::Test {
protected:
    // Saves the image as a fixture at dir_/in/name and returns that path. The file extension picks
    // the saver, and the optional options reach it, as the Q of 90 for the JPEG source below.
    fs::path source(const std::string& name, const vips::VImage& image, vips::VOption* options = nullptr) {
        return save_fixture(image, dir_ / "in" / name, options);
    }
    fs::path out() const { return dir_ / "out"; }
    // Lists the file names in out(), sorted so that comparisons against an expected vector do not
    // depend on directory iteration order. If out() was never created, nothing was written and the
    // list is empty.
    std::vector<std::string> output_names() const {
        std::vector<std::string> names;
        if (!fs::exists(out())) return names;
        for (const auto& entry : fs::directory_iterator(out()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
};

// A 4000x3000 source with default settings comes out 1080 wide, and its height keeps the ratio:
// 3000 * 1080 / 4000 = 810. The output keeps the source's stem and goes straight into out().
TEST_F(ImagePipeline, DefaultSettingsGiveA1080WideJpegNamedAfterTheSource) {
    const fs::path src = source("photo.jpg", gradient_rgb(4000, 3000), vips::VImage::option()->set("Q", 90));
    const FileJobResult r = process_image(src, out(), BatchSettings{}, 0);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Processed");
    EXPECT_EQ(r.source_path, src.string());
    EXPECT_EQ(fs::path(r.output_path), out() / "photo.jpg");
    // before_size is the source file's size on disk and after_size the written file's. This is why
    // the skip cases in ConflictModes can check after_size against the old file.
    EXPECT_EQ(r.before_size, static_cast<long long>(fs::file_size(src)));
    EXPECT_EQ(r.after_size, static_cast<long long>(fs::file_size(r.output_path)));
    EXPECT_GT(r.duration_seconds, 0.0);
    // With these arguments, process_image leaves processed_at empty; the test holds it to that.
    EXPECT_TRUE(r.processed_at.empty());
    const auto probe = probe_image(r.output_path);
    EXPECT_EQ(probe.width, 1080);
    EXPECT_EQ(probe.height, 810);
    EXPECT_EQ(probe.bands, 3);
    EXPECT_EQ(probe.loader, "jpegload");
    EXPECT_EQ(output_names(), std::vector<std::string>{"photo.jpg"});
}

// Sources that are not 8-bit RGB(A) get an opaque alpha band, and their colour
// is resampled apart from it: the picture is still the one the same source gives
// as 8-bit RGB, within a level, enlarged or reduced, colour or grey, 8 or 16 bits.
TEST_F(ImagePipeline, SixteenBitAndGreySourcesGiveThePictureOfTheir8BitForm) {
    const vips::VImage colour = testing::noise_rgb(300, 200, 9);
    struct Case {
        const char* name;
        vips::VImage eight;
        vips::VImage other;
    };
    // A single-band grey source taken from the green band of the noise picture and tagged B_W. Its
    // 8-bit RGB form below repeats it in three bands tagged sRGB.
    const vips::VImage grey = colour[1].copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    // Each case pairs the 8-bit RGB picture with another form of the same picture. The 16-bit
    // forms multiply by 257, so 0 maps to 0 and 255 to 65535, and the two forms carry identical
    // levels.
    const std::vector<Case> cases = {
        {"rgb16", colour,
         (colour.cast(VIPS_FORMAT_USHORT) * 257)
             .cast(VIPS_FORMAT_USHORT)
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))},
        {"grey16", vips::VImage::bandjoin({grey, grey, grey}).copy(
                       vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
         (grey.cast(VIPS_FORMAT_USHORT) * 257)
             .cast(VIPS_FORMAT_USHORT)
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))},
        {"grey8", vips::VImage::bandjoin({grey, grey, grey}).copy(
                      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
         grey},
    };
    for (const Case& c : cases) {
        // From a 300-wide source, 120 is a reduction and 450 an enlargement, so both resampling
        // directions are checked.
        for (int width : {120, 450}) {
            BatchSettings s;
            s.resize_value = width;
            s.image_target_format = "png";
            const FileJobResult eight =
                process_image(source(std::string(c.name) + "_8.png", c.eight), out() / "eight", s, 0);
            const FileJobResult other =
                process_image(source(std::string(c.name) + ".png", c.other), out() / "other", s, 0);
            ASSERT_TRUE(eight.success) << eight.message;
            ASSERT_TRUE(other.success) << c.name << ": " << other.message;
            const vips::VImage want = decode(eight.output_path);
            const vips::VImage got = decode(other.output_path);
            ASSERT_EQ(got.width(), width) << c.name;
            ASSERT_EQ(got.bands(), 4) << c.name;  // made RGBA, opaque
            EXPECT_EQ(got[3].min(), 255) << c.name;
            // Only the first three bands of the result are compared, because the alpha band was
            // checked on its own above. The casts to int let the subtraction go negative before
            // abs, and a difference of at most 1 level passes.
            const vips::VImage diff = (got.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_INT) -
                                       want.cast(VIPS_FORMAT_INT))
                                          .abs();
            EXPECT_LE(diff.max(), 1) << c.name << " at width " << width;
        }
    }
}

// The 4000x3000 source is first resized to 1080x810, then cropped to 1:1, giving 810x810. Cropping
// first would give 3000x3000, resized to 1080x1080.
TEST_F(ImagePipeline, ResizeComesBeforeTheCrop) {
    const fs::path src = source("wide.png", gradient_rgb(4000, 3000));
    BatchSettings s;
    s.crop_ratio = "1:1";
    const FileJobResult r = process_image(src, out(), s, 0);
    ASSERT_TRUE(r.success) << r.message;
    const auto probe = probe_image(r.output_path);
    EXPECT_EQ(probe.width, 810);
    EXPECT_EQ(probe.height, 810);
}

TEST_F(ImagePipeline, TransparencyIsDroppedForJpegAndKeptForPng) {
    // The left 32 columns are opaque red. The inserted block covers columns 32 to 63 with fully
    // transparent green, so pixel (48,16) lies in the transparent half and (8,16) in the opaque
    // half.
    vips::VImage image = solid_image(64, 32, {200, 10, 10, 255});
    image = image.insert(solid_image(32, 32, {10, 200, 10, 0}), 32, 0);
    const fs::path src = source("cut.png", image);
    BatchSettings s;
    s.resize_enabled = false;

    s.image_target_format = "jpg";
    const FileJobResult jpg = process_image(src, out(), s, 0);
    ASSERT_TRUE(jpg.success) << jpg.message;
    // JPEG output keeps only the three colour bands; the alpha band is gone.
    EXPECT_EQ(probe_image(jpg.output_path).bands, 3);

    s.image_target_format = "png";
    const FileJobResult png = process_image(src, out(), s, 0);
    ASSERT_TRUE(png.success) << png.message;
    const vips::VImage kept = decode(png.output_path);
    ASSERT_EQ(kept.bands(), 4);
    EXPECT_EQ(pixel(kept, 48, 16)[3], 0);
    EXPECT_EQ(pixel(kept, 8, 16)[3], 255);
}

// With format_enabled off, the output keeps the source's extension as written, letter case
// included, and is saved in the format that extension names.
TEST_F(ImagePipeline, ExtensionFollowsTheFormatSwitchAndTheContentDecides) {
    BatchSettings off;
    off.format_enabled = false;
    off.resize_value = 100;
    // The source's extension in its letter case, written in that format.
    const FileJobResult upper = process_image(source("IMG_1.JPG", gradient_rgb(200, 100)), out(), off, 0);
    ASSERT_TRUE(upper.success) << upper.message;
    EXPECT_EQ(fs::path(upper.output_path).filename(), "IMG_1.JPG");
    EXPECT_EQ(probe_image(upper.output_path).loader, "jpegload");

    // A TIFF stays a TIFF.
    const FileJobResult tif = process_image(source("scan.tif", gradient_rgb(200, 100)), out(), off, 0);
    ASSERT_TRUE(tif.success) << tif.message;
    EXPECT_EQ(probe_image(tif.output_path).loader, "tiffload");

    // A PNG named .jpg is read by its content and written as the JPEG its name asks for.
    const fs::path png_bytes = source("real.png", gradient_rgb(200, 100));
    // PNG bytes copied under a .jpg name. The read must go by content, and the write by the name,
    // so the probe finds a JPEG.
    const fs::path mislabelled = dir_ / "in" / "mislabelled.jpg";
    fs::copy_file(png_bytes, mislabelled);
    const FileJobResult odd = process_image(mislabelled, out(), off, 0);
    ASSERT_TRUE(odd.success) << odd.message;
    EXPECT_EQ(probe_image(odd.output_path).loader, "jpegload");
    EXPECT_EQ(probe_image(odd.output_path).width, 100);

    BatchSettings jpeg;
    // Asking for "jpeg" still gives the .jpg extension in the output name.
    jpeg.image_target_format = "jpeg";
    jpeg.resize_value = 50;
    const FileJobResult r = process_image(source("b.png", gradient_rgb(200, 100)), out(), jpeg, 0);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(fs::path(r.output_path).filename(), "b.jpg");
}

TEST_F(ImagePipeline, OutputFormats) {
    struct Case {
        std::string target;
        std::string loader;
        std::string compression;  // heif-compression when the loader reports one
    };
    const std::vector<Case> cases = {
        {"webp", "webpload", ""},  {"png", "pngload", ""},       {"tif", "tiffload", ""},
        {"tiff", "tiffload", ""},  {"heic", "heifload", "hevc"}, {"avif", "heifload", "av1"},
        {"bmp", "magickload", ""},
    };
    // The source gets a constant alpha band of 180, so every format receives a partly transparent
    // RGBA image. From 160x120, a width of 64 gives 120 * 64 / 160 = 48.
    const fs::path src = source("pic.png", gradient_rgb(160, 120).bandjoin_const({180}));
    for (const auto& c : cases) {
        BatchSettings s;
        s.image_target_format = c.target;
        s.resize_value = 64;
        const FileJobResult r = process_image(src, out(), s, 0);
        ASSERT_TRUE(r.success) << c.target << ": " << r.message;
        EXPECT_EQ(fs::path(r.output_path).extension(), "." + c.target);
        const vips::VImage written = vips::VImage::new_from_file(r.output_path.c_str());
        // The loader the library reports for the written file shows which format was really saved:
        // HEIC and AVIF are both read by heifload, and BMP by magickload.
        EXPECT_EQ(written.get_string("vips-loader"), c.loader) << c.target;
        EXPECT_EQ(written.width(), 64) << c.target;
        EXPECT_EQ(written.height(), 48) << c.target;
        // Only the HEIF-based formats name a compression, which tells HEIC (hevc) apart from AVIF
        // (av1).
        if (!c.compression.empty()) {
            EXPECT_EQ(std::string(written.get_string("heif-compression")), c.compression);
        }
    }
}

TEST_F(ImagePipeline, ConflictModes) {
    const fs::path src = source("clash.png", gradient_rgb(300, 200));
    struct Case {
        std::string mode;
        bool overwrite;
        std::string message;
        std::string written_name;  // empty: nothing written
        bool existing_replaced;
    };
    // The overwrite flag matters only in rename mode: without it the new file is numbered
    // clash_1.jpg, and with it clash.jpg is replaced. Skip mode still reports success, pointing at
    // the existing file with its size.
    const std::vector<Case> cases = {
        {"skip", false, "Skipped existing file", "", false},
        {"skip", true, "Skipped existing file", "", false},
        {"rename", false, "Processed", "clash_1.jpg", false},
        {"rename", true, "Processed", "clash.jpg", true},
        {"overwrite", false, "Processed", "clash.jpg", true},
    };
    for (const auto& c : cases) {
        // Out is emptied and recreated for each case, so every mode meets exactly one existing
        // clash.jpg holding the old text.
        fs::remove_all(out());
        fs::create_directories(out());
        const std::string old_bytes = "an older output";
        { std::ofstream(out() / "clash.jpg", std::ios::binary) << old_bytes; }
        BatchSettings s;
        s.conflict_mode = c.mode;
        s.overwrite = c.overwrite;
        s.resize_value = 100;
        const FileJobResult r = process_image(src, out(), s, 0);
        ASSERT_TRUE(r.success) << c.mode << ": " << r.message;
        EXPECT_EQ(r.message, c.message) << c.mode;
        if (c.written_name.empty()) {
            EXPECT_EQ(fs::path(r.output_path), out() / "clash.jpg");
            EXPECT_EQ(r.after_size, static_cast<long long>(old_bytes.size()));
            EXPECT_EQ(output_names(), std::vector<std::string>{"clash.jpg"});
        } else {
            EXPECT_EQ(fs::path(r.output_path), out() / c.written_name) << c.mode;
            EXPECT_EQ(probe_image(r.output_path).width, 100);
        }
        // Whether the old file was replaced is judged by comparing its bytes with the old text,
        // whatever name the new file got.
        EXPECT_EQ(read_file(out() / "clash.jpg") != old_bytes, c.existing_replaced) << c.mode;
    }
}

TEST_F(ImagePipeline, NumberingUsesPositionStartAndStep) {
    const fs::path src = source("n.png", gradient_rgb(40, 20));
    // The number is starting_number + position * step, so a step of 2 gives 1, 3 and 5. A step of
    // 0 or -3 gives the same 1, 2 and 3 as a step of 1 would.
    for (auto [step, names] : std::vector<std::pair<int, std::vector<std::string>>>{
             {2, {"asset_0001.jpg", "asset_0003.jpg", "asset_0005.jpg"}},
             {0, {"asset_0001.jpg", "asset_0002.jpg", "asset_0003.jpg"}},
             {-3, {"asset_0001.jpg", "asset_0002.jpg", "asset_0003.jpg"}}}) {
        // Clearing out() keeps the previous step's outputs from already existing under these
        // names.
        fs::remove_all(out());
        BatchSettings s;
        s.rename_enabled = true;
        s.rename_pattern = "asset_{number:04d}";
        s.starting_number = 1;
        s.numbering_step = step;
        s.resize_value = 20;
        for (int position = 0; position < 3; ++position) {
            // The last argument is the file's position in the batch, and the numbering is counted
            // from it.
            const FileJobResult r = process_image(src, out(), s, position);
            ASSERT_TRUE(r.success) << r.message;
            EXPECT_EQ(fs::path(r.output_path).filename(), names[position]) << "step " << step;
        }
    }
}

TEST_F(ImagePipeline, PatternGivingNoNameFailsWithThatReason) {
    const fs::path src = source("e.png", gradient_rgb(40, 20));
    // Each pattern is made only of a slash and dots, so no usable file name is left after it is
    // read. The job fails with that reason instead of writing anything.
    for (const char* pattern : {"/", ".", "./"}) {
        BatchSettings s;
        s.rename_enabled = true;
        s.rename_pattern = pattern;
        const FileJobResult r = process_image(src, out(), s, 0);
        EXPECT_FALSE(r.success) << pattern;
        EXPECT_EQ(r.message, "The rename pattern gives an empty file name") << pattern;
    }
}

// A 200x100 source resized to 100 wide becomes 100x50, and the upscale brings it back to 200x100.
// The {width} and {height} tokens show that final size, as the probe confirms.
TEST_F(ImagePipeline, SizeTokensGiveTheFinalSizeAfterTheUpscale) {
    const fs::path src = source("s.png", gradient_rgb(200, 100));
    BatchSettings s;
    s.rename_enabled = true;
    s.rename_pattern = "{stem}_{width}x{height}";
    s.resize_value = 100;
    s.ai_upscale = true;
    const FileJobResult r = process_image(src, out(), s, 0);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(fs::path(r.output_path).filename(), "s_200x100.jpg");
    const auto probe = probe_image(r.output_path);
    EXPECT_EQ(probe.width, 200);
    EXPECT_EQ(probe.height, 100);
}

TEST_F(ImagePipeline, ColourCorrectionRunsOnRgbaSources) {
    // A source with transparency is corrected on its colour channels instead of failing.
    vips::VImage image = solid_image(20, 20, {60, 90, 120, 255});
    // Columns 10 to 19 are fully transparent. Correction must work on the colour bands and leave
    // that alpha at 0, while the left half stays opaque.
    image = image.insert(solid_image(10, 20, {100, 140, 160, 0}), 10, 0);
    BatchSettings s;
    s.resize_enabled = false;
    s.auto_color_correct = true;
    s.image_target_format = "png";
    const FileJobResult r = process_image(source("c.png", image), out(), s, 0);
    ASSERT_TRUE(r.success) << r.message;
    const vips::VImage written = decode(r.output_path);
    ASSERT_EQ(written.bands(), 4);
    // The test expects the opaque pixel's colour to come out (0, 0, 0) after correction, with its
    // alpha still 255.
    EXPECT_EQ(pixel(written, 2, 2), (std::vector<double>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(written, 15, 2)[3], 0);
}

}  // namespace
}  // namespace corvanta
