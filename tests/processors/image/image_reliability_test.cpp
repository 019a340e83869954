// Sources that cannot be processed end as failed results with a clear message,
// never a crash, and never leave a file under an output name; parallel workers
// never share an output name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "processors/image/image_primitives.hpp"
#include "processors/image/image_processor.hpp"
#include "support/image_fixtures.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::gradient_rgb;
using testing::noise_rgb;
using testing::probe_image;
using testing::read_file;
using testing::save_fixture;
using testing::TempDir;

// Computes the CRC-32 that PNG stores after each chunk, bit by bit with the reflected polynomial,
// starting from all ones and inverting at the end, so the fixture's chunks pass a decoder's CRC
// check and reach its size check.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for odd values, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes v as four bytes, most significant first, the order PNG uses for lengths, sizes and CRCs;
// 60000 (0xEA60) gives 00 00 EA 60.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length field counts the data only, and the CRC covers type and data but not the length.
std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A well-formed PNG header declaring width x height RGB pixels, with a few KB of data.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    // 13 bytes: width, height, then five fixed format bytes.
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // Whatever size the header declares, the file stays about 4 KB, so a declared 60000 x 60000
    // (3.6 billion pixels) can only be refused from the header, before any pixels exist.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", std::string("\x78\x9c", 2) + std::string(4000, '\0')) + png_chunk("IEND", "");
}

// Each test gets its own temporary directory, and outputs go to its "out" subfolder.
class ImageReliability : public ::testing::Test {
protected:
    fs::path out() const { return dir_ / "out"; }
    // True also when the folder was never made, since a failing job may stop before creating it.
    bool output_folder_empty() const { return !fs::exists(out()) || fs::is_empty(out()); }
    TempDir dir_;
};

TEST_F(ImageReliability, BadSourcesFailWithAClearMessage) {
    ASSERT_TRUE(start_image_engine("corvanta"));  // as the program starts it
    // Valid JPEG and PNG bytes are made first so that truncated copies can be cut from them; half
    // a file keeps a correct header but lacks pixel data.
    const std::string jpeg = read_file(save_fixture(noise_rgb(400, 300), dir_ / "good.jpg"));
    const std::string png = read_file(save_fixture(noise_rgb(400, 300), dir_ / "good.png"));
    struct Case {
        std::string name;
        std::string bytes;
        std::string message_part;
    };
    // Each case pairs source bytes with a fragment the failure message must contain; 60 bytes of
    // the PNG keep the signature and header chunk and little else.
    const std::vector<Case> cases = {
        {"empty.jpg", "", "empty"},
        {"text.jpg", "this is not an image at all", "not an image"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "Cannot read image"},
        {"cut.png", png.substr(0, png.size() / 2), "Cannot read image"},
        {"header_only.png", png.substr(0, 60), "Cannot read image"},
        {"bomb.png", png_declaring(60000, 60000), "too large"},
    };
    for (const auto& c : cases) {
        const fs::path src = dir_.write("in/" + c.name, c.bytes);
        // Every conflict mode must fail the same way and leave the output folder empty.
        for (const std::string mode : {"skip", "rename", "overwrite"}) {
            BatchSettings s;
            s.conflict_mode = mode;
            ::testing::internal::CaptureStderr();
            // The last argument is 0 here; the parallel test below passes a different value for
            // each thread.
            const FileJobResult r = process_image(src, out(), s, 0);
            // The cause is in the message; the library's own warnings stay out of standard error.
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
            EXPECT_FALSE(r.success) << c.name;
            EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.name << ": " << r.message;
            EXPECT_TRUE(r.output_path.empty()) << c.name;
            EXPECT_EQ(r.after_size, 0) << c.name;
            // The source's byte count is reported even on failure; for empty.jpg it is 0.
            EXPECT_EQ(r.before_size, static_cast<long long>(c.bytes.size())) << c.name;
            EXPECT_TRUE(output_folder_empty()) << c.name << " with " << mode;
        }
    }
}

// The pixel limit counts what is decoded: a JPEG above it that the pipeline
// decodes at a quarter of its size and streams through the reducer is made,
// the same JPEG kept at full size is not, and a PNG is always decoded whole.
TEST_F(ImageReliability, LargeJpegsAreMadeWhenDecodedSmallAndBombsStayRefused) {
    const int w = 16000, h = 12000;  // 192 million pixels, above the limit
    // Guards the premise, so the refusals below are not met by an image that is under the limit
    // anyway.
    ASSERT_GT(static_cast<long long>(w) * h, MAX_IMAGE_PIXELS);
    const fs::path jpeg = dir_ / "in" / "panorama.jpg";
    // Red rises from 20 at the left edge to about 219 at the right (x / 80 + 20), and green and
    // blue stay at 90 and 160; the checks below read these back.
    fs::create_directories(jpeg.parent_path());
    (vips::VImage::xyz(w, h)[0] / (w / 200.0) + 20)
        .cast(VIPS_FORMAT_UCHAR)
        .bandjoin_const({90, 160})
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(jpeg.c_str(), vips::VImage::option()->set("Q", 60));
    // Declares the same 16000 x 12000 but holds only a few KB, so only its header can make it too
    // large.
    const fs::path png = dir_.write("in/bomb.png", png_declaring(w, h));
    struct Case {
        fs::path source;
        bool resize;
        bool made;
    };
    // The JPEG resized is made, the same JPEG kept at full size is refused, and the PNG is refused
    // even with resize on.
    for (const Case& c : std::vector<Case>{{jpeg, true, true}, {jpeg, false, false}, {png, true, false}}) {
        BatchSettings s;
        s.resize_enabled = c.resize;
        const FileJobResult r = process_image(c.source, out(), s, 0);
        const std::string label = c.source.filename().string() + (c.resize ? " resized" : " kept");
        EXPECT_EQ(r.success, c.made) << label << ": " << r.message;
        if (c.made) {
            const auto probe = probe_image(r.output_path);
            // 1080 x 810 keeps the 4:3 aspect: 12000 * 1080 / 16000 = 810.
            EXPECT_EQ(probe.width, 1080) << label;
            EXPECT_EQ(probe.height, 810) << label;
            const vips::VImage made = testing::decode(r.output_path);
            // Green keeps its flat 90 within 3 levels after resampling and JPEG compression.
            EXPECT_NEAR(testing::pixel(made, 540, 400)[1], 90, 3) << label;
            // Output column 1070 maps to about source column 15850, where red is about 218; 4
            // levels allow for the ramp's slope and compression.
            EXPECT_NEAR(testing::pixel(made, 1070, 400)[0], 20 + 199, 4) << label;
        } else {
            // Both refusals must name the size as the cause, not a general read failure.
            EXPECT_NE(r.message.find("too large"), std::string::npos) << label << ": " << r.message;
        }
    }
}

TEST_F(ImageReliability, APatternsSubfolderThatIsALinkIsRefused) {
    const fs::path src = save_fixture(noise_rgb(40, 30), dir_ / "in" / "pic.png");
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(out());
    // A link pointing outside the output folder stands where the pattern's subfolder "takes" would
    // be.
    fs::create_directory_symlink(elsewhere, out() / "takes");
    BatchSettings s;
    s.rename_enabled = true;
    s.rename_pattern = "takes/{stem}";
    const FileJobResult r = process_image(src, out(), s, 0);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("link"), std::string::npos) << r.message;
    // Nothing may be written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A real subfolder is made, or taken as it is.
    fs::remove(out() / "takes");
    // Neither level exists yet, so both must be created.
    s.rename_pattern = "new/deeper/{stem}";
    const FileJobResult made = process_image(src, out(), s, 0);
    ASSERT_TRUE(made.success) << made.message;
    EXPECT_EQ(fs::path(made.output_path).parent_path(), out() / "new" / "deeper");
}

TEST_F(ImageReliability, VanishedSourceIsThrownToTheCaller) {
    // A missing source does not become a failed result: the filesystem_error escapes
    // process_image, unlike the unreadable content above.
    EXPECT_THROW(process_image(dir_ / "gone.jpg", out(), BatchSettings{}, 0), fs::filesystem_error);
}

TEST_F(ImageReliability, FailedSaveReleasesTheReservedName) {
    // WebP holds at most 16383 pixels a side, so this save fails after the name is claimed.
    const fs::path src = save_fixture(gradient_rgb(16400, 2), dir_ / "in" / "long.png");
    BatchSettings s;
    s.resize_enabled = false;
    s.image_target_format = "webp";
    for (const std::string mode : {"skip", "rename"}) {
        s.conflict_mode = mode;
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second try is not "skipped"
            // Both attempts must report the save failure, and the folder check shows that no
            // placeholder holds the name afterwards.
            const FileJobResult r = process_image(src, out(), s, 0);
            EXPECT_FALSE(r.success) << mode;
            EXPECT_NE(r.message.find("Cannot save image"), std::string::npos) << r.message;
            EXPECT_TRUE(output_folder_empty()) << mode;
        }
    }
}

// A name near the file system's limit of 255 bytes still gets its output: the
// hidden sibling it is written through must fit that limit too.
TEST_F(ImageReliability, ASourceNameNearTheLengthLimitGetsItsOutput) {
    // 120 ASCII bytes plus 62 two-byte characters make 244 bytes, 248 with ".png", so any
    // shortening of a longer hidden name must cut between whole characters.
    std::string accented(120, 'L');
    for (int i = 0; i < 62; ++i) accented += "\xc3\xa9";  // "é": a cut must not split it
    // The plain stem is 246 bytes, 250 with its extension.
    for (const std::string& stem : {std::string(246, 'L'), accented}) {
        const fs::path src = save_fixture(noise_rgb(32, 24), dir_ / "in" / (stem + ".png"));
        // Both outputs go to the same folder; the count of 2 below shows that nothing else, such
        // as a temporary, is left.
        for (const std::string format : {"png", "jpg"}) {
            BatchSettings s;
            s.resize_enabled = false;
            s.image_target_format = format;
            const FileJobResult r = process_image(src, out(), s, 0);
            ASSERT_TRUE(r.success) << r.message;
            const fs::path wanted = out() / (stem + "." + format);
            // The final name keeps the full stem; only intermediate names may be shortened.
            EXPECT_EQ(fs::path(r.output_path), wanted);
            EXPECT_EQ(probe_image(wanted).width, 32) << format;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
        // Cleared so the next stem's count starts from zero.
        fs::remove_all(out());
    }
}

TEST_F(ImageReliability, AReadOnlyOutputFolderNamesTheOutputAndTheCauseOnce) {
    const fs::path src = save_fixture(noise_rgb(64, 48), dir_ / "in" / "photo.png");
    fs::create_directories(out());
    for (const std::string mode : {"skip", "rename", "overwrite"}) {
        BatchSettings s;
        s.conflict_mode = mode;
        FileJobResult r;
        // If the helper reports that the folder could not be made read-only, the test is skipped
        // rather than failed.
        if (!testing::run_with_read_only_folder(out(), [&] {
                r = process_image(src, out(), s, 0);
                end_image_worker_thread();
            })) {
            GTEST_SKIP() << "the output folder cannot be made read-only here";
        }
        EXPECT_FALSE(r.success) << mode;
        // With default settings a PNG source is expected to come out as photo.jpg, and the message
        // must name that path and the cause once each.
        EXPECT_TRUE(testing::names_file_and_cause_once(r.message, out() / "photo.jpg", "Permission denied"));
        EXPECT_TRUE(output_folder_empty()) << mode;
    }
}

TEST_F(ImageReliability, NoEmptyFileStandsUnderTheOutputNameWhileItIsEncoded) {
    // A slow encode: the output folder is watched until the result is in.
    const fs::path src = save_fixture(noise_rgb(1500, 1500), dir_ / "in" / "slow.png");
    BatchSettings s;
    s.resize_enabled = false;
    s.image_target_format = "png";
    for (const std::string mode : {"skip", "rename"}) {
        fs::remove_all(out());
        s.conflict_mode = mode;
        // The job runs on its own thread, which calls end_image_worker_thread itself before it
        // ends.
        auto running = std::async(std::launch::async, [&] {
            const FileJobResult r = process_image(src, out(), s, 0);
            end_image_worker_thread();
            return r;
        });
        bool empty_seen = false;
        while (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::error_code ec;
            // The error_code overloads keep a file that appears or vanishes between calls from
            // throwing; on error file_size returns the maximum value, not 0, and !ec rules it out
            // too.
            if (fs::exists(out() / "slow.png", ec) && fs::file_size(out() / "slow.png", ec) == 0 && !ec)
                empty_seen = true;
            std::this_thread::yield();
        }
        const FileJobResult r = running.get();
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_FALSE(empty_seen) << mode;
        EXPECT_EQ(fs::path(r.output_path), out() / "slow.png");
        // Exactly one entry: the final file and no temporary.
        EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1) << mode;
    }
}

TEST_F(ImageReliability, ParallelWorkersNeverShareAnOutputName) {
    constexpr int kWorkers = 8;
    std::vector<fs::path> sources;
    for (int i = 0; i < kWorkers; ++i) {
        // Widths 100 to 107 make each output identifiable, so eight distinct widths show that no
        // output replaced another.
        sources.push_back(
            save_fixture(gradient_rgb(100 + i, 50), dir_ / "in" / ("src" + std::to_string(i) + ".png")));
    }
    BatchSettings s;
    s.resize_enabled = false;
    s.rename_enabled = true;
    s.rename_pattern = "same";  // every file wants the same name
    std::vector<FileJobResult> results(kWorkers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
        // Each thread writes only its own slot of results, so no lock is needed; i is copied and
        // the rest captured by reference.
        threads.emplace_back([&, i] {
            results[i] = process_image(sources[i], out(), s, i);
            end_image_worker_thread();
        });
    }
    for (auto& t : threads) t.join();

    std::set<std::string> names;
    std::set<int> widths;
    for (const auto& r : results) {
        ASSERT_TRUE(r.success) << r.message;
        names.insert(r.output_path);
        widths.insert(probe_image(r.output_path).width);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(widths.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), kWorkers);
}

// libvips keeps one error buffer for all threads: a worker's message must not
// carry the errors of files that other workers are reading at the same time.
TEST(ImageErrorText, LeavesOutLinesThatNameAnotherWorkersFile) {
    // Mimics the shared buffer: one line for another worker's source, one naming no path, one for
    // this worker's source and one for an output temporary.
    const std::runtime_error error(
        "/other/a.heic: bad seek to 763\nVipsJpeg: Premature end of input file\n"
        "/mine/b.jpg: not a known file format\n/out/.b.tmp-1.png: write failed\n");
    {
        // While the scope lives, lines naming other paths are dropped, and the others are joined
        // with "; ".
        const ImageFileScope source("/mine/b.jpg");
        EXPECT_EQ(image_error_text(error),
                  "VipsJpeg: Premature end of input file; /mine/b.jpg: not a known file format");
        // Appending "" gives "/out/" with a trailing separator, so the scope covers files inside
        // that folder, such as the temporary.
        const ImageFileScope output_folder(fs::path("/out") / "");
        EXPECT_EQ(image_error_text(error),
                  "VipsJpeg: Premature end of input file; /mine/b.jpg: not a known file format; "
                  "/out/.b.tmp-1.png: write failed");
    }
    // Outside both scopes the only line names another file, so nothing remains and the second
    // argument is returned.
    EXPECT_EQ(image_error_text(std::runtime_error("/other/a.heic: bad seek\n"), "fallback"), "fallback");
}

}  // namespace
}  // namespace corvanta
