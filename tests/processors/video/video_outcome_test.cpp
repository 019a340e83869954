// "Processed" holds for a video only when the written file, probed, holds what
// was asked; real files from other projects, a real damaged video, and an
// FFmpeg that ends its output early without saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "processors/video/video_processor.hpp"
#include "support/media_fixtures.hpp"
#include "support/realworld_files.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::probe_media;
using testing::read_file;
using testing::realworld_file;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class VideoOutcome : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(in); }
    BatchSettings settings() const {
        BatchSettings s;
        s.ffmpeg_mode = "system";
        s.conflict_mode = "overwrite";
        return s;
    }
    BatchSettings with_ffmpeg(const std::string& name, const std::string& body) const {
        return testing::settings_with_ffmpeg_script(dir.path(), name, body, settings());
    }
    // A still picture for a sound source to be shown with.
    BatchSettings sound_with_picture() const {
        BatchSettings s = settings();
        s.video_source_strategy = "replace";
        testing::make_test_image(dir / "picture.png");
        s.video_replace_path = (dir / "picture.png").string();
        return s;
    }
    testing::TempDir dir;
    fs::path in = dir / "in";
    fs::path out = dir / "out";
};

// Real sound files shown with a picture: the video lasts as long as the sound
// (ffprobe of the source), carries it, and has the canvas size.
TEST_F(VideoOutcome, RealSoundFilesBecomeVideosOfTheirWholeLength) {
    const BatchSettings s = sound_with_picture();
    for (const char* name : {"audio_bear_uncommon_sample_rate.flac", "audio_bear_with_picture.flac"}) {
        SCOPED_TRACE(name);
        const fs::path source = in / name;
        fs::copy_file(realworld_file(name), source, fs::copy_options::overwrite_existing);
        const FileJobResult r = process_video(source, out, s, 0);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.message, "Processed");
        const auto source_info = probe_media(source);
        const auto info = probe_media(r.output_path);
        ASSERT_TRUE(info.ok);
        EXPECT_NEAR(info.duration, source_info.duration, 0.1);
        ASSERT_NE(info.first("audio"), nullptr);
        ASSERT_NE(info.first("video"), nullptr);
        EXPECT_EQ(info.first("video")->width, 1280);
        EXPECT_EQ(info.first("video")->height, 720);
    }
}

// A sound of 20 samples (a real file) gives a video without sound: that is
// no export of it, and nothing stays in the output folder.
TEST_F(VideoOutcome, AnOutputWithoutTheSourcesSoundFails) {
    const fs::path source = in / "tiny.wav";
    fs::copy_file(realworld_file("audio_sample_80KHz_mono_20_repeating_1_samples.wav"), source);
    const FileJobResult r = process_video(source, out, sound_with_picture(), 0);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("holds no sound"), std::string::npos) << r.message;
    EXPECT_EQ(entries(out), std::vector<std::string>{});
}

// A real video cut off in its middle, as a broken copy leaves it: its header
// still states its whole length, FFmpeg reads only its first part. The output
// is all that can be had, so the file is processed and the result says the
// source is damaged; the output holds every second that can be read.
TEST_F(VideoOutcome, ADamagedSourceGivesWhatCanBeReadWithAWarning) {
    const fs::path whole = realworld_file("video_roadtrip-vp92-10bit.webm");
    const std::string bytes = read_file(whole);
    const fs::path source = dir.write("in/cut.webm", bytes.substr(0, bytes.size() * 45 / 100));
    const FileJobResult r = process_video(source, out, settings(), 0);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message.rfind("Processed; warning: the source is damaged", 0), 0u) << r.message;
    ASSERT_EQ(r.warnings.size(), 1u);
    const auto info = probe_media(r.output_path);
    ASSERT_TRUE(info.ok);
    EXPECT_LT(info.duration, probe_media(whole).duration - 0.5);
    EXPECT_GT(info.duration, 1.0);
}

// The same cut video trimmed: the window is measured on the source's stated
// length. FFmpeg renders only the part it can read, and an end cut taken from
// that shorter clip would leave less than the window holds of it: the export
// fails and says the source is damaged; the whole file is trimmed as asked.
TEST_F(VideoOutcome, ATrimOfACutSourceThatLosesWhatCanBeReadFails) {
    const fs::path whole = realworld_file("video_roadtrip-vp92-10bit.webm");
    const std::string bytes = read_file(whole);
    const fs::path source = dir.write("in/cut.webm", bytes.substr(0, bytes.size() * 45 / 100));
    BatchSettings s = settings();
    s.trim_enabled = true;
    s.trim_start = 0.3;
    s.trim_end = 0.5;
    const FileJobResult r = process_video(source, out, s, 0);
    EXPECT_FALSE(r.success) << r.message;
    EXPECT_EQ(r.message.rfind("The output does not hold what was asked: it lasts", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("the source is damaged"), std::string::npos) << r.message;
    EXPECT_EQ(entries(out), std::vector<std::string>{});

    const FileJobResult clean = process_video(whole, out, s, 0);
    ASSERT_TRUE(clean.success) << clean.message;
    EXPECT_EQ(clean.message, "Processed");
    EXPECT_NEAR(probe_media(clean.output_path).duration, probe_media(whole).duration - 0.8, 0.1);
}

// A clip whose sound runs on past its last picture states the sound's length;
// the export ends with the pictures, which is no shortfall.
TEST_F(VideoOutcome, SoundLongerThanThePictureIsNoShortfall) {
    const fs::path source = in / "long_sound.mp4";
    const ProcessResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=2.5", "-c:v", "libx264", "-c:a", "aac",
                                            source.string()});
    ASSERT_TRUE(made.ok()) << made.stderr_text;
    ASSERT_GT(probe_media(source).duration, 2.0);
    const FileJobResult r = process_video(source, out, settings(), 0);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Processed");
    EXPECT_NEAR(probe_media(r.output_path).duration, 1.0, 0.2);
}

// FFmpeg ends the final export early and says nothing (exit 0, a whole file;
// only encodes are cut, not the probes of the export under its partial name):
// the source reads cleanly, so the short output fails and is removed.
TEST_F(VideoOutcome, AnOutputShorterThanItsCleanSourceFails) {
    const BatchSettings s =
        with_ffmpeg("ffmpeg-short",
                    "n=$#; i=0; encode=0\n"
                    "for a; do [ \"$a\" = -c:v ] && encode=1; done\n"
                    "for a; do\n"
                    "  i=$((i+1))\n"
                    "  case \"$encode:$i:$a\" in 1:\"$n\":*/.*.tmp-*) set -- \"$@\" -t 0.4 \"$a\";;\n"
                    "  *) set -- \"$@\" \"$a\";; esac\n"
                    "done\n"
                    "shift \"$n\"\n"
                    "exec ffmpeg \"$@\"\n");
    const fs::path source = in / "clip.mp4";
    testing::make_test_clip(source, 2.0);
    const FileJobResult r = process_video(source, out, s, 0);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("The output does not hold what was asked: it lasts 0."), std::string::npos)
        << r.message;
    EXPECT_EQ(entries(out), std::vector<std::string>{});
}

// A frame extraction that ends without writing a frame (FFmpeg exits 0 having
// written none, as it did for clips shorter than the interval): the result says
// so and no empty frames folder is left. A clip long enough gets its frames.
TEST_F(VideoOutcome, AFrameExtractionWithoutFramesIsSaid) {
    BatchSettings s = with_ffmpeg("ffmpeg-no-frames",
                                  "for last; do :; done\n"
                                  "case \"$last\" in */frame_%04d.jpg) exit 0;; esac\n"
                                  "exec ffmpeg \"$@\"\n");
    s.frame_extract_enabled = true;
    s.frame_mode = "every_x_seconds";
    s.frame_every_seconds = 1;
    testing::make_test_clip(in / "clip.mp4", 2.5);
    const FileJobResult none = process_video(in / "clip.mp4", out, s, 0);
    ASSERT_TRUE(none.success) << none.message;
    EXPECT_EQ(none.message,
              "Processed; warning: no frame could be extracted (the video is shorter than the interval or holds no "
              "picture)");
    EXPECT_EQ(entries(out), std::vector<std::string>{"clip.mp4"});
    s.ffmpeg_mode = "system";
    const FileJobResult frames = process_video(in / "clip.mp4", out, s, 0);
    ASSERT_TRUE(frames.success) << frames.message;
    EXPECT_EQ(frames.message, "Processed");
    EXPECT_GE(entries(out / "clip_frames").size(), 2u);
}

// A trim that leaves nothing is refused alike for its start and its end, from
// the source's probed length, before anything is encoded; one that leaves
// something gives that much.
TEST_F(VideoOutcome, AnImpossibleTrimIsRefusedBeforeAnyEncoding) {
    const fs::path log = dir / "runs.log";
    BatchSettings s =
        with_ffmpeg("ffmpeg-log", "echo \"$1\" >> '" + log.string() + "'\nexec ffmpeg \"$@\"\n");
    s.trim_enabled = true;
    const fs::path source = in / "clip.mp4";
    testing::make_test_clip(source, 1.0);
    struct Case {
        double start, end;
        const char* message;  // empty: exported
    };
    for (const Case& c :
         {Case{0.0, 1.5, "together take the whole video"}, Case{0.6, 0.5, "together take the whole video"},
          Case{1.2, 0.0, "is at or beyond the end of the video"}, Case{0.2, 0.3, ""}}) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end));
        s.trim_start = c.start;
        s.trim_end = c.end;
        fs::remove(log);
        const FileJobResult r = process_video(source, out, s, 0);
        std::ifstream lines(log);
        int encodes = 0;
        for (std::string line; std::getline(lines, line);) encodes += line == "-progress";
        if (*c.message) {
            EXPECT_FALSE(r.success);
            EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
            EXPECT_EQ(encodes, 0);
            EXPECT_EQ(entries(out), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(r.success) << r.message;
            EXPECT_NEAR(probe_media(r.output_path).duration, 0.5, 0.1);
        }
    }
}

}  // namespace
}  // namespace corvanta
