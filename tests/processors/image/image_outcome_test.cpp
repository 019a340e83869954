// A damaged source fails on every run and every path, with its own error text;
// real files cut short as a broken copy leaves them.
#include <gtest/gtest.h>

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
    for (const char* name : {"jpeg_rgb.jpg", "png_icc_profile.png", "tiff_hopper.iccprofile.tif"}) {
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

// Real JPEG, PNG and TIFF files: uncut they are processed; cut short, each
// fails on every one of several runs (as automation and Retry run a failed file
// again), with one worker (the library then has every core for the one image)
// or four, and leaves no output.
TEST(ImageOutcome, ACutSourceFailsOnEveryRun) {
    ASSERT_TRUE(start_image_engine("corvanta"));
    TempDir dir;
    for (const char* name : {"jpeg_rgb.jpg", "png_icc_profile.png", "tiff_hopper.iccprofile.tif"}) {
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
