// Many small images on several workers at once: every file of every run ends
// processed at the asked size, and the process survives the runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>
#include <vips/vector.h>

#include "processors/image/image_primitives.hpp"
#include "processors/image/vector_code_guard.hpp"
#include "services/batch_runner.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(ImageBatchStress, ManySmallJpegsOnFourWorkersAllComeOutWhole) {
    ASSERT_TRUE(start_image_engine(nullptr));
    TempDir src;
    constexpr int FILES = 400;
    std::vector<std::string> files;
    for (int i = 0; i < FILES; ++i) {
        const fs::path path = src / ("small_" + std::to_string(i) + ".jpg");
        testing::save_fixture(testing::noise_rgb(64, 48, i + 1), path);
        files.push_back(path.string());
    }
    BatchSettings settings;
    settings.resize_value = 32;
    settings.threads = 4;
    for (int round = 0; round < 6; ++round) {
        TempDir out;
        const auto results = BatchRunner(settings, files, out.path()).run([](int, int, const FileJobResult&) {});
        ASSERT_EQ(results.size(), files.size());
        int processed = 0;
        for (const auto& r : results) {
            ASSERT_TRUE(r.success) << r.source_path << ": " << r.message;
            const auto probe = testing::probe_image(r.output_path);
            ASSERT_EQ(probe.width, 32) << r.output_path;
            ASSERT_EQ(probe.height, 24) << r.output_path;
            ++processed;
        }
        EXPECT_EQ(processed, FILES) << "round " << round;
    }
}

// The library's own reduction at the highest rate: each vertical reduction of
// a tiny 8-bit image builds and releases its own vector code, on eight threads
// at once. (The pipeline resamples small images with its own code, so the
// batch above no longer reaches the library's reducer; this one does.)
TEST(ImageBatchStress, TinyReductionsOnEightThreadsKeepTheirPixels) {
    ASSERT_TRUE(start_image_engine(nullptr));
    // The guard is what lets the library keep its vector code on.
    EXPECT_TRUE(install_vector_code_guard());
    EXPECT_TRUE(vips_vector_isenabled());
    const vips::VImage source = testing::noise_rgb(24, 18, 7).copy_memory();
    const auto reduce = [&source] {
        return source.reducev(18.0 / 8, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)).copy_memory();
    };
    const vips::VImage expected = reduce();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2500; ++i) {
                const vips::VImage small = reduce();
                if ((small - expected).abs().max() != 0) ++wrong;
            }
            end_image_worker_thread();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace corvanta
