// A damaged source fails on every run and every path, with its own error text;
// real files cut short as a broken copy leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "processors/image/image_primitives.hpp"
#include "processors/image/image_processor.hpp"
#include "services/batch_runner.hpp"
#include "support/image_fixtures.hpp"
#include "support/realworld_files.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::realworld_file;
using testing::TempDir;

std::vector<std::string> cut_sources(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name :
         {"jpeg_rgb.jpg", "png_icc_profile.png", "png_basn6a16.png", "tiff_hopper.iccprofile.tif"}) {
        const std::string bytes = read_file(realworld_file(name));
        for (double part : {0.5, 0.7, 0.9}) {
            const std::string cut = "cut" + std::to_string(static_cast<int>(part * 100)) + "_" + name;
            files.push_back(
                dir.write("in/" + cut, bytes.substr(0, static_cast<std::size_t>(bytes.size() * part)))
                    .string());
        }
    }
    for (const char* name : {"libvips_truncated.jpg", "jpeg_truncated_jpeg.jpg"}) {
        files.push_back(dir.write(std::string("in/") + name, read_file(realworld_file(name))).string());
    }
    return files;
}

// Real JPEG, PNG (8 and 16 bits) and TIFF files: uncut they are processed; cut short, each
// fails on every one of several runs (as automation and Retry run a failed file
// again), with one worker (the library then has every core for the one image)
// or four, and leaves no output.
TEST(ImageOutcome, ACutSourceFailsOnEveryRun) {
    ASSERT_TRUE(start_image_engine("corvanta"));
    TempDir dir;
    for (const char* name :
         {"jpeg_rgb.jpg", "png_icc_profile.png", "png_basn6a16.png", "tiff_hopper.iccprofile.tif"}) {
        const FileJobResult whole = process_image(realworld_file(name), dir / "whole", BatchSettings{}, 0);
        EXPECT_TRUE(whole.success) << name << ": " << whole.message;
    }
    const std::vector<std::string> files = cut_sources(dir);
    for (int threads : {1, 4}) {
        for (int run = 0; run < 10; ++run) {
            BatchSettings settings;
            settings.threads = threads;
            settings.resize_enabled = run % 2 == 0;
            const fs::path out = dir / ("out" + std::to_string(threads) + "_" + std::to_string(run));
            BatchRunner runner(settings, files, out);
            for (const FileJobResult& r : runner.run([](int, int, const FileJobResult&) {})) {
                EXPECT_FALSE(r.success) << r.source_path << " run " << run << " threads " << threads;
                EXPECT_EQ(r.message.rfind("Cannot read image: ", 0), 0u) << r.message;
            }
            EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << out;
        }
    }
}

// Sources large enough to be reduced as they decode (the resize reads the
// file line by line and holds only its small result): cut short anywhere, even
// in their last lines, each fails on every run with one worker or four, and
// leaves no output; whole, they are processed at the asked size.
TEST(ImageOutcome, AReducedSourceCutShortFailsOnEveryRun) {
    ASSERT_TRUE(start_image_engine("corvanta"));
    TempDir dir;
    const vips::VImage photo = testing::noise_rgb(1600, 1000, 3);
    const vips::VImage deep = (photo * 257).cast(VIPS_FORMAT_USHORT).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    const std::vector<fs::path> wholes = {
        testing::save_fixture(photo, dir / "whole/rgb8.png"),
        testing::save_fixture(deep, dir / "whole/rgb16.png"),
        testing::save_fixture(photo, dir / "whole/photo.jpg"),
        testing::save_fixture(photo, dir / "whole/photo.tif"),
    };
    BatchSettings settings;
    settings.resize_value = 400;
    std::vector<std::string> files;
    for (const fs::path& whole : wholes) {
        const FileJobResult r = process_image(whole, dir / "out_whole", settings, 0);
        ASSERT_TRUE(r.success) << whole << ": " << r.message;
        EXPECT_EQ(testing::probe_image(r.output_path).width, 400) << whole;
        const std::string bytes = read_file(whole);
        for (double part : {0.5, 0.95, 0.995}) {
            const std::string name = "cut" + std::to_string(static_cast<int>(part * 1000)) + "_" +
                                     whole.filename().string();
            files.push_back(
                dir.write("in/" + name, bytes.substr(0, static_cast<std::size_t>(bytes.size() * part))).string());
        }
    }
    for (int threads : {1, 4}) {
        for (int run = 0; run < 3; ++run) {
            settings.threads = threads;
            const fs::path out = dir / ("out" + std::to_string(threads) + "_" + std::to_string(run));
            for (const FileJobResult& r : BatchRunner(settings, files, out).run([](int, int, const FileJobResult&) {})) {
                EXPECT_FALSE(r.success) << r.source_path << " run " << run << " threads " << threads;
                EXPECT_EQ(r.message.rfind("Cannot read image: ", 0), 0u) << r.source_path << ": " << r.message;
            }
            EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << out;
        }
    }
}

// Bytes overwritten in the middle of a real JPEG: the decoder reads it to its
// end, only warning about corrupt data, and fills in what it cannot read. The
// picture is processed and its result says the source is damaged; whole real
// JPEGs give no such warning.
TEST(ImageOutcome, ACorruptJpegIsProcessedWithAWarning) {
    ASSERT_TRUE(start_image_engine("corvanta"));
    TempDir dir;
    std::string bytes = read_file(realworld_file("widegamut_P3-sRGB-color-bars.jpg"));
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.size() / 20, '\x5a');
    const fs::path damaged = dir.write("in/damaged.jpg", bytes);
    const FileJobResult r = process_image(damaged, dir / "out", BatchSettings{}, 0);
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(r.warnings.size(), 1u) << r.message;
    EXPECT_EQ(r.warnings[0].rfind("the source is damaged (", 0), 0u) << r.warnings[0];
    EXPECT_NE(r.warnings[0].find("Corrupt JPEG data"), std::string::npos) << r.warnings[0];
    EXPECT_EQ(r.message, "Processed; warning: " + r.warnings[0]);
    const vips::VImage written = vips::VImage::new_from_file(
        r.output_path.c_str(), vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    EXPECT_EQ(written.width(), 1080);
    EXPECT_GT(written.avg(), 0.0);

    for (const char* name : {"jpeg_rgb.jpg", "jpeg_exif_gps.jpg", "jpeg_pil_sample_cmyk.jpg",
                             "realjpeg_long-icc.jpeg", "widegamut_P3-sRGB-color-bars.jpg"}) {
        const FileJobResult whole = process_image(realworld_file(name), dir / "whole", BatchSettings{}, 0);
        EXPECT_EQ(whole.message, "Processed") << name;
        EXPECT_TRUE(whole.warnings.empty()) << name;
    }
}

// Four workers decode cut WebP and TIFF files side by side: each failure's
// text is that file's own decoder's, never another file's.
TEST(ImageOutcome, EachFailureCarriesItsOwnText) {
    ASSERT_TRUE(start_image_engine("corvanta"));
    TempDir dir;
    std::vector<std::string> files;
    const std::string tiff = read_file(realworld_file("tiff_hopper.iccprofile.tif"));
    const std::string webp = read_file(realworld_file("webp_lossy_alpha1.webp"));
    for (int i = 0; i < 6; ++i) {
        files.push_back(
            dir.write("in/cut" + std::to_string(i) + ".webp", webp.substr(0, webp.size() / 2)).string());
        files.push_back(
            dir.write("in/cut" + std::to_string(i) + ".tif", tiff.substr(0, tiff.size() / 2)).string());
    }
    BatchSettings settings;
    settings.threads = 4;
    for (int run = 0; run < 3; ++run) {
        BatchRunner runner(settings, files, dir / ("out" + std::to_string(run)));
        for (const FileJobResult& r : runner.run([](int, int, const FileJobResult&) {})) {
            ASSERT_FALSE(r.success) << r.source_path;
            const std::string text = to_lower(r.message);
            const bool webp_file = fs::path(r.source_path).extension() == ".webp";
            EXPECT_NE(text.find(webp_file ? "webp" : "tiff"), std::string::npos)
                << r.source_path << ": " << r.message;
            EXPECT_EQ(text.find(webp_file ? "tiff" : "webp"), std::string::npos)
                << r.source_path << ": " << r.message;
        }
    }
}

}  // namespace
}  // namespace corvanta
