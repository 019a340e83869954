/*
 * Tests BatchRunner by building BatchSettings, constructing a runner over a file list and an
 * output folder, then calling validate() or run() and comparing the returned messages or
 * FileJobResult lists. Inputs are real PNGs written with libvips, short test clips and small shell
 * scripts that stand in for FFmpeg, all placed in temporary folders. run() takes a completion
 * callback and a start callback, and the cancel test also passes a shared CancelEvent. Tests that
 * change HOME or the working folder set them back before they return.
 */
#include "services/batch_runner.hpp"
#include "services/run_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vips/vips8>

#include "lang/translations.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "processors/video/ffmpeg_choice.hpp"

namespace corvanta {
namespace {

using testing::ScopedAppDir;
using testing::TempDir;
namespace fs = std::filesystem;

// Writes a 3-band image with every sample set to 120 (black plus 120), cast to 8-bit, so libvips
// picks the format from the extension; the default size is 64x48, and the full path is returned.
std::string make_png(const TempDir& dir, const std::string& name, int width = 64, int height = 48) {
    const auto path = dir / name;
    (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 120)
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(path.c_str());
    return path.string();
}

// Minimal settings for runs: outputs are resized by a value of 32 and written as PNG, and every
// other field keeps its default.
BatchSettings quick_settings() {
    BatchSettings s;
    s.resize_value = 32;
    s.image_target_format = "png";
    return s;
}

// The table pins the pool range: 0 and -3 become 1, 4 stays 4, 20 is capped at 8, and background
// removal forces a single worker even when 8 threads are asked for.
TEST(BatchRunner, PoolSizeIsClampedAndOneWithBackgroundRemoval) {
    struct Case {
        int threads;
        bool background;
        int expected;
    };
    for (const Case& c : {Case{0, false, 1}, Case{-3, false, 1}, Case{4, false, 4}, Case{20, false, 8},
                          Case{8, true, 1}}) {
        BatchSettings s;
        s.threads = c.threads;
        s.ai_background_remove = c.background;
        // The thread count is streamed so a failing case can be identified.
        EXPECT_EQ(BatchRunner::pool_size(s), c.expected) << c.threads;
    }
}

// validate() collects every problem rather than stopping at the first, in a fixed order: files,
// prepend, append, subtitle model, voice model, background model, FFmpeg. The padded, mixed-case
// strategy still enables both prepend and append, and an empty subtitle model is reported under
// the name "small".
TEST(BatchRunner, ValidationReportsEveryProblemInOrder) {
    ScopedAppDir app;
    TempDir dir;
    BatchSettings s;
    s.video_source_strategy = " Prepend_Append ";
    s.subtitle_enabled = true;
    s.subtitle_model = "";
    s.subtitle_audio_filter = "vad_only";
    s.remove_background = true;
    s.background_removal_model = "isnet-general-use";
    s.ffmpeg_mode = "custom";
    // a.png and the upper-case b.MP4 are accepted as media; only notes.txt is refused.
    BatchRunner runner(s, {"/x/a.png", "/x/notes.txt", "/x/b.MP4"}, dir.path());
    const std::vector<std::string> expected = {
        "Unsupported media file: /x/notes.txt",
        "Prepend mode is enabled but no prepend file is selected.",
        "Append mode is enabled but no append file is selected.",
        "Subtitle model not found locally: small. Download it in Settings first.",
        "Voice-activity model not found locally: silero_vad.onnx. Download a subtitle model in Settings first.",
        "Background model not found locally: isnet-general-use. Download it in Settings first.",
        "Custom FFmpeg mode selected but no executable path is set.",
    };
    EXPECT_EQ(runner.validate(), expected);
    // An unsupported file is refused whatever the file mode.
    for (const char* mode : {"all", "image", "video", "custom"}) {
        BatchSettings plain;
        plain.mode = mode;
        EXPECT_EQ(BatchRunner(plain, {"/x/a.png", "/x/notes.txt"}, dir.path()).validate(),
                  std::vector<std::string>{"Unsupported media file: /x/notes.txt"})
            << mode;
    }
}

TEST(BatchRunner, ValidationOfPathsAndCustomFfmpeg) {
    ScopedAppDir app;
    TempDir dir;
    const auto folder = dir / "folder";
    std::filesystem::create_directories(folder);
    // Fake FFmpeg scripts: one exits 0 but has no execute bits, one exits 3, one prints a version
    // line, and one sleeps for 30 seconds so the check must time out.
    const auto not_exec = dir.write("ffmpeg_plain", "#!/bin/sh\nexit 0\n");
    const auto failing = dir.write("ffmpeg_fail", "#!/bin/sh\nexit 3\n");
    const auto good = dir.write("ffmpeg_good", "#!/bin/sh\necho ffmpeg version 5\n");
    const auto hanging = dir.write("ffmpeg_hang", "#!/bin/sh\nexec sleep 30\n");
    // owner_all grants read, write and execute to the owner only.
    std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    std::filesystem::permissions(good, std::filesystem::perms::owner_all);
    std::filesystem::permissions(not_exec, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        std::string strategy, replace_path, ffmpeg_path, manual_model;
        std::vector<std::string> expected;
    };
    // Replacement path errors come before FFmpeg errors. The padded failing path is reported
    // trimmed. The hanging script expects a 5-second timeout, so this test takes at least that
    // long. The last case shows that a script printing a version line passes.
    const std::vector<Case> cases = {
        {"replace", (dir / "none.png").string(), good.string(), "",
         {"Replacement file not found: " + (dir / "none.png").string()}},
        {"replace", folder.string(), (dir / "nope").string(), "",
         {"Replacement path is not a file: " + folder.string(),
          "Custom FFmpeg executable not found: " + (dir / "nope").string()}},
        {"none", "", folder.string(), "/missing/model.onnx",
         {"Manual ONNX background model path not found.", "Custom FFmpeg path is not a file: " + folder.string()}},
        {"", "", "  " + failing.string() + " ", "", {"Custom FFmpeg check failed: " + failing.string()}},
        {"none", "", hanging.string(), "",
         {"Custom FFmpeg executable is not runnable: " + hanging.string() + " (timed out after 5 seconds)"}},
        {"none", "", good.string(), "", {}},
    };
    for (const Case& c : cases) {
        BatchSettings s;
        s.video_source_strategy = c.strategy;
        s.video_replace_path = c.replace_path;
        s.ffmpeg_mode = "custom";
        s.ffmpeg_path = c.ffmpeg_path;
        // The background-model settings are set only for the manual-model case, so the other cases
        // get no background messages.
        if (!c.manual_model.empty()) {
            s.remove_background = true;
            s.background_removal_model_source = "manual";
            s.background_removal_model_path = c.manual_model;
        }
        EXPECT_EQ(BatchRunner(s, {}, dir.path()).validate(), c.expected) << c.strategy << " " << c.ffmpeg_path;
    }
    // Root may execute a file without execute bits; only check the message when the test can see it.
    if (::geteuid() != 0) {
        BatchSettings s;
        s.ffmpeg_mode = "custom";
        s.ffmpeg_path = not_exec.string();
        EXPECT_EQ(BatchRunner(s, {}, dir.path()).validate(),
                  std::vector<std::string>{"Custom FFmpeg path is not executable: " + not_exec.string()});
    }
}

// The custom FFmpeg that passes the check is the one that runs: "~" and a bare
// name are resolved once, a bare name to the working folder, not the search path.
TEST(BatchRunner, TheCheckedCustomFfmpegIsTheOneThatRuns) {
    TempDir dir;
    const auto fake = dir.write("home/bin/ffmpeg", "#!/bin/sh\necho ffmpeg version 5\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    // HOME and the working folder are saved so that "~" and bare names can be pointed at the fake
    // binary and then restored.
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    const auto saved_cwd = std::filesystem::current_path();
    // With the working folder set to home/bin, both "ffmpeg" and "./ffmpeg" name the fake script.
    std::filesystem::current_path(dir / "home" / "bin");
    for (const std::string text : {"~/bin/ffmpeg", " ~/bin/ffmpeg ", "ffmpeg", "./ffmpeg"}) {
        SCOPED_TRACE(text);
        BatchSettings s;
        s.ffmpeg_mode = "custom";
        s.ffmpeg_path = text;
        EXPECT_EQ(BatchRunner(s, {}, dir.path()).validate(), std::vector<std::string>{});
        // The binary used at run time must be the same absolute path that validate() accepted for
        // each spelling.
        EXPECT_EQ(ffmpeg_binary(s.ffmpeg_path, s.ffmpeg_mode), fake.string());
    }
    std::filesystem::current_path(saved_cwd);
    ::setenv("HOME", saved_home.c_str(), 1);
}

// With no model available, every image fails. The start callback records each worker's thread id,
// so a single id among four files means one worker ran them all even though 8 threads were
// requested.
TEST(BatchRunner, BackgroundRemovalRunsOneFileAtATime) {
    ScopedAppDir app;  // no model in the store: every image fails by itself
    TempDir src;
    TempDir out;
    std::vector<std::string> files;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) files.push_back(make_png(src, name));
    BatchSettings s = quick_settings();
    s.threads = 8;
    s.remove_background = true;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto results = BatchRunner(s, files, out.path())
                       .run({}, [&](const std::string&, int, int) {
                           std::lock_guard lock(mutex);
                           threads.insert(std::this_thread::get_id());
                       });
    EXPECT_EQ(results.size(), 4u);
    EXPECT_EQ(threads.size(), 1u);
    for (const auto& r : results) EXPECT_FALSE(r.success);
}

// With no files, validate() finds nothing wrong and run() returns an empty list without calling
// the completion callback.
TEST(BatchRunner, EmptyListRunsWithoutCallbacks) {
    TempDir dir;
    BatchRunner runner(quick_settings(), {}, dir.path());
    EXPECT_TRUE(runner.validate().empty());
    int calls = 0;
    EXPECT_TRUE(runner.run([&](int, int, const FileJobResult&) { ++calls; }).empty());
    EXPECT_EQ(calls, 0);
}

// Files are given out of order and include clip.mp4, which is never created. In image mode it
// still reaches the start callback, then is skipped and reported as a success with no output.
TEST(BatchRunner, ModeFilterSkipsAfterTheStartAndResultsComeSorted) {
    TempDir src;
    TempDir out;
    std::vector<std::string> files = {make_png(src, "c.png"), (src / "clip.mp4").string(), make_png(src, "a.png"),
                                      make_png(src, "b.png")};
    BatchSettings s = quick_settings();
    s.mode = "image";
    s.threads = 3;
    BatchRunner runner(s, files, out.path());
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> completion;
    int last_done = 0;
    auto results = runner.run(
        [&](int done, int total, const FileJobResult& r) {
            EXPECT_EQ(total, 4);
            EXPECT_EQ(done, last_done + 1);
            last_done = done;
            completion.push_back(r.source_path);
        },
        [&](const std::string& path, int, int total) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(total, 4);
            started.push_back(path);
        });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(started.size(), 4u);
    EXPECT_EQ(completion.size(), 4u);
    // Results come back in ascending source-path order, whatever the input or completion order.
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_LT(results[i - 1].source_path, results[i].source_path);
    for (const auto& r : results) {
        if (r.source_path.ends_with(".mp4")) {
            EXPECT_TRUE(r.success);
            EXPECT_EQ(r.message, "Skipped by mode filter");
            EXPECT_TRUE(r.output_path.empty());
        } else {
            EXPECT_TRUE(r.success) << r.message;
            EXPECT_TRUE(std::filesystem::exists(r.output_path));
        }
    }
}

TEST(BatchRunner, AFileThatVanishedFailsAndTheBatchGoesOn) {
    TempDir src;
    TempDir out;
    BatchRunner runner(quick_settings(), {make_png(src, "ok.png"), (src / "gone.png").string()}, out.path());
    auto results = runner.run({});
    ASSERT_EQ(results.size(), 2u);
    // The missing file fails with the vanished message while ok.png is still converted.
    EXPECT_FALSE(results[0].success);  // gone.png sorts first
    EXPECT_EQ(results[0].message,
              "The file is no longer there (moved or deleted): " + (src / "gone.png").string());
    EXPECT_TRUE(results[1].success) << results[1].message;
}

TEST(BatchRunner, AFileDeletedWhileTheBatchRunsFailsInTheProgramsWords) {
    TempDir src;
    TempDir out;
    const std::string image = make_png(src, "c.png");
    const fs::path video = src / "d.mp4";
    // A 0.5-second clip gives the batch a video to process alongside the images.
    testing::make_test_clip(video, 0.5);
    BatchSettings settings = quick_settings();
    // With one worker and files sorted a, b, c, d, the first completion is a.png. Removing c.png
    // and d.mp4 then must make both fail, because at most b.png is already in hand.
    settings.threads = 1;
    BatchRunner runner(settings, {make_png(src, "a.png"), make_png(src, "b.png"), image, video.string()},
                       out.path());
    // The last two files disappear once the first is done: the batch is under way,
    // and the one worker has at most the file after the first waiting for it.
    const auto results = runner.run([&](int done, int, const FileJobResult&) {
        if (done != 1) return;
        fs::remove(image);
        fs::remove(video);
    });
    ASSERT_EQ(results.size(), 4u);
    for (const FileJobResult& result : results) {
        if (result.source_path == image || result.source_path == video.string()) {
            EXPECT_FALSE(result.success) << result.source_path;
            EXPECT_EQ(result.message,
                      "The file is no longer there (moved or deleted): " + result.source_path);
        } else {
            EXPECT_TRUE(result.success) << result.source_path << ": " << result.message;
        }
    }
}

TEST(BatchRunner, AnOutputNeverReplacesItsOwnSource) {
    struct Case {
        const char* name;
        std::string conflict_mode;
        bool overwrite;
    };
    // Both a plain overwrite mode and rename with overwrite set must refuse to write onto the
    // source when the output goes to the same folder with format conversion off.
    for (const Case& c :
         {Case{"overwrite mode", "overwrite", false}, Case{"rename with overwrite", "rename", true}}) {
        TempDir dir;
        const std::string image = make_png(dir, "photo.png", 64, 48);
        const fs::path video = dir / "clip.mp4";
        testing::make_test_clip(video, 0.5);
        const auto video_size = fs::file_size(video);
        BatchSettings settings = quick_settings();
        settings.format_enabled = false;
        settings.output_mode = "same_folder";
        settings.conflict_mode = c.conflict_mode;
        settings.overwrite = c.overwrite;
        BatchRunner runner(settings, {image, video.string()}, dir.path());
        // validate() passes, so the self-replacement check happens during run().
        ASSERT_TRUE(runner.validate().empty()) << c.name;
        const auto results = runner.run({});
        ASSERT_EQ(results.size(), 2u);
        for (const FileJobResult& result : results) {
            EXPECT_FALSE(result.success) << c.name << ": " << result.source_path;
            EXPECT_EQ(result.message, "The output would replace its own source file " + result.source_path +
                                          ": choose another output folder or name")
                << c.name;
        }
        const vips::VImage kept = vips::VImage::new_from_file(image.c_str());
        // A width of 64 shows the resize to 32 was never written over the source.
        EXPECT_EQ(kept.width(), 64) << c.name;  // the original is untouched
        EXPECT_EQ(fs::file_size(video), video_size) << c.name;
        // Only the two sources remain in the folder; no output or temporary file was left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << c.name;
    }
}

TEST(BatchRunner, ACustomOutputModeWithoutAFolderIsRefused) {
    TempDir dir;
    BatchSettings settings = quick_settings();
    settings.output_mode = "custom";
    // An empty or whitespace-only folder in custom output mode gives exactly one message.
    for (const char* path : {"", "   "}) {
        settings.output_path = path;
        const auto messages = BatchRunner(settings, {make_png(dir, "a.png")}, dir.path()).validate();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Choose an output folder for \"Custom path\".");
        // The start alert and the rule's last value show it in the chosen language.
        for (const auto& [code, table] : translations_by_language()) {
            // Every language table must contain this message and translate it into something other
            // than the English text.
            const auto found = table->find(messages[0]);
            ASSERT_NE(found, table->end()) << code;
            EXPECT_NE(found->second, messages[0]) << code;
        }
    }
    // A folder that does not exist yet is accepted.
    settings.output_path = (dir / "out").string();
    EXPECT_TRUE(BatchRunner(settings, {make_png(dir, "a.png")}, dir.path()).validate().empty());
}

TEST(BatchRunner, ACustomOutputFolderUnderTildeLiesInTheHomeFolder) {
    TempDir home;
    TempDir work;
    const char* saved = std::getenv("HOME");
    const std::string old_home = saved ? saved : "";
    ::setenv("HOME", home.path().c_str(), 1);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(work.path());
    BatchSettings settings;
    settings.output_mode = "custom";
    settings.output_path = "~/outs";
    // A leading "~" must expand to HOME. The folder is created there, and no literal "~" folder
    // appears in the working folder.
    const std::string folder = resolve_output_dir_for_files({(work / "a.png").string()}, settings, "P");
    fs::current_path(old_cwd);
    if (saved) {
        ::setenv("HOME", old_home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(fs::path(folder), home / "outs");
    EXPECT_TRUE(fs::is_directory(home / "outs"));
    EXPECT_FALSE(fs::exists(work / "~"));
}

// The files that never started are cancelled results, reported after the
// four that ran, so every queued file is counted once.
TEST(BatchRunner, CancelLetsRunningFilesFinishAndStartsNoOther) {
    TempDir src;
    TempDir out;
    std::vector<std::string> files;
    // Names 10 to 21 all have two digits, so sorting them as text matches their numeric order.
    for (int i = 0; i < 12; ++i) {
        std::string name = std::to_string(10 + i);
        name += ".png";
        files.push_back(make_png(src, name));
    }
    BatchSettings s = quick_settings();
    s.threads = 4;
    // The shared CancelEvent is passed as the last argument to run(); the argument before it is
    // left empty.
    auto cancel = std::make_shared<CancelEvent>();
    std::atomic<int> starts{0};
    BatchRunner runner(s, files, out.path());
    int statuses = 0;
    auto results = runner.run([&](int, int, const FileJobResult&) { ++statuses; },
                              [&](const std::string&, int, int) {
                                  // The fourth start sets the event. The first three workers spin
                                  // in this callback until then, so exactly four files start
                                  // before cancellation.
                                  if (++starts == 4) cancel->set();
                                  // Hold every worker until the fourth file has started.
                                  while (!cancel->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              },
                              {}, cancel);
    EXPECT_EQ(starts.load(), 4);
    ASSERT_EQ(results.size(), 12u);
    // The completion callback also fires for each of the eight cancelled files, giving 12 calls in
    // all.
    EXPECT_EQ(statuses, 12);
    int written = 0;
    for (const auto& r : results) {
        if (r.success) {
            ++written;
            EXPECT_TRUE(fs::exists(r.output_path)) << r.source_path;
        } else {
            EXPECT_EQ(r.message, "Batch cancelled by user") << r.source_path;
        }
    }
    EXPECT_EQ(written, 4);
    // The output folder holds only the four finished files, so cancelled files wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace corvanta
