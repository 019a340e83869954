/*
 * Tests the FFmpeg runner and its probes in three layers: pure parsers for progress lines and
 * error text, run_ffmpeg_command driven against shell scripts that print chosen output, and the
 * system ffmpeg on clips it generates. Each script saves its arguments one per line to
 * "<script>.args", so a test can check exactly what the runner passed. Progress reports are
 * collected by Reports, and failures are read back as messages through failure_of.
 * InstalledCancelEvent fills the cancel slot read by _is_cancel_requested for one scope and
 * empties it again. The confinement tests check that names become absolute files and that inputs
 * open only through the file protocol.
 */
#include "processors/video/ffmpeg_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "support/local_http_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvanta::testing::read_file;
using corvanta::testing::TempDir;

// Elapsed seconds as a double; if cancelled_at below is never set, it counts from the clock's
// epoch and so fails the upper bound.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A stand-in for FFmpeg: a shell script that records its arguments beside itself.
std::filesystem::path fake_ffmpeg(const TempDir& dir, const std::string& body) {
    // The script lives at "<dir>/ffmpeg", and its arguments land in "<dir>/ffmpeg.args", because
    // "$0" is the script's own path.
    const auto path = dir / "ffmpeg";
    // printf '%s\n' puts each argument on its own line, so an argument holding a space, such as
    // "in put.mp4", stays on one line; the test's body runs after that.
    dir.write("ffmpeg", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n" + body);
    ::chmod(path.c_str(), 0755);
    // Mode 0755 lets the runner execute the script directly through its "#!/bin/sh" line.
    return path;
}

// "custom" mode with ffmpeg_path set makes the runner and probes launch this binary instead of a
// system ffmpeg.
BatchSettings settings_for(const std::filesystem::path& binary) {
    BatchSettings settings;
    settings.ffmpeg_mode = "custom";
    settings.ffmpeg_path = binary.string();
    return settings;
}

// Installs a cancel event for one test and always clears the slot again.
struct InstalledCancelEvent {
    // A fresh event per instance; it stays unset until a test calls set() on it.
    CancelEventPtr event = std::make_shared<CancelEvent>();
    InstalledCancelEvent() { set_processing_cancel_event(event); }
    // Emptying the slot in the destructor keeps a set event from cancelling runs in later tests,
    // even when an assertion ends the test early.
    ~InstalledCancelEvent() { set_processing_cancel_event(nullptr); }
};

struct Reports : testing::ProgressRecorder {
    // Copies the recorded fractions under the recorder's lock, and checks along the way that every
    // report came from the "ffmpeg" stage.
    std::vector<double> fractions() {
        std::lock_guard lock(mutex);
        std::vector<double> out;
        for (const auto& [stage, fraction] : seen) {
            EXPECT_EQ(stage, "ffmpeg");
            out.push_back(fraction);
        }
        return out;
    }
};

// Runs a lambda and yields the message of what it throws, which the tests compare with strings.
const auto& failure_of = testing::error_of;

// Both out_time_us and out_time_ms are read as microseconds, so 2500000 gives 2.5 s; out_time is
// h:m:s, so 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5. Surrounding blanks and a trailing \r are
// stripped. A negative microsecond count clamps to 0.0, but a negative clock value, a trailing
// dot, N/A or an empty value gives no time, as does any other key.
TEST(FfmpegRunnerTest, ParsesProgressLines) {
    struct Case {
        const char* line;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"out_time_us=2500000", 2.5},
        {"out_time_ms=2500000", 2.5},
        {"out_time=00:00:02.500000", 2.5},
        {"  out_time=01:02:03.5\r", 3723.5},
        {"out_time=00:00:07", 7.0},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_ms=N/A", std::nullopt},
        {"out_time=N/A", std::nullopt},
        {"out_time=-00:00:01.000000", std::nullopt},
        {"out_time=00:00:01.", std::nullopt},
        {"out_time_us=-4000", 0.0},
        {"out_time_ms=", std::nullopt},
        {"frame=12", std::nullopt},
        {"progress=end", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_ffmpeg_progress_time(c.line);
        // ASSERT rather than EXPECT, so the dereference below only happens when both sides hold a
        // value.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
}

// The expected line drops the "[name @ address] " prefix and prefers a specific reason over
// "Conversion failed!" in any letter case. When "Error initializing output stream" follows the
// reason, the part before " - maybe incorrect parameters" is added in parentheses, and AAC's Qavg
// line is passed over. Blank text falls back to "FFmpeg failed"; otherwise the last non-blank line
// is kept, trimmed.
TEST(FfmpegRunnerTest, CompactsErrorText) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"Input #0, lavfi\n  Stream #0:0: Video: rawvideo\n[libx264 @ 0x5611] Error: invalid preset\r\nConversion failed!\n",
         "Error: invalid preset"},
        {"[aac @ 0x1] Encoder not found\nCONVERSION FAILED!", "Encoder not found"},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x56189664f300] error reading header\n", "error reading header"},
        // An encoder that refuses names its reason on the line before the generic one.
        {"[libx264 @ 0x5571ebf86700] width not divisible by 2 (161x121)\nError initializing output stream 0:0 -- "
         "Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, "
         "width or height\nConversion failed!",
         "width not divisible by 2 (161x121) (Error initializing output stream 0:0 -- Error while opening encoder for "
         "output stream #0:0)"},
        // AAC prints its statistics after its reason when it closes.
        {"[aac @ 0x55d8] Unsupported channel layout \"6 channels\"\n[aac @ 0x55d8] Qavg: nan\nError initializing "
         "output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as "
         "bit_rate, rate, width or height\nConversion failed!",
         "Unsupported channel layout \"6 channels\" (Error initializing output stream 0:0 -- Error while opening "
         "encoder for output stream #0:0)"},
        {"  Conversion failed!  \n\n", "Conversion failed!"},
        {"ffmpeg failed", "ffmpeg failed"},
        {"", "FFmpeg failed"},
        {"\n \n", "FFmpeg failed"},
        {"first line\n  last line  \n\n", "last line"},
        {"Invalid data found when processing input\nsome later note", "Invalid data found when processing input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compact_ffmpeg_error(c.text), c.line);
    }
}

// A known cause after the last ": " is returned alone, as with "No space left on device". An
// unknown cause keeps the whole "Error writing trailer" line without its bracket prefix. Ordinary
// statistics, or nothing at all, yield no cause.
TEST(FfmpegRunnerTest, WriteFailuresInTheErrorOutput) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"frame=  300 fps=0.0 q=-1.0 Lsize=N/A\n[out#0/mp4 @ 0x55d0] Error writing trailer of /o/.a.tmp-x.mp4: No space "
         "left on device\n",
         "No space left on device"},
        {"av_interleaved_write_frame(): Disk quota exceeded", "Disk quota exceeded"},
        {"[mp4 @ 0x1] Error writing trailer of out.mp4: Unknown error", "Error writing trailer of out.mp4: Unknown error"},
        {"frame=  300 fps=0.0 q=-1.0 Lsize=  100kB time=00:00:10.00\nvideo:90kB audio:10kB", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, cause] : cases) EXPECT_EQ(ffmpeg_write_failure(text), cause) << text;
}

// -0.5 clamps to 0.0 and 1.5 to 1.0. A null callback and one that throws must both return
// normally; an escaping exception would fail this test.
TEST(FfmpegRunnerTest, EmitProgressClampsAndSwallowsFailures) {
    Reports reports;
    const auto callback = reports.callback();
    for (const double f : {-0.5, 0.25, 1.5}) emit_progress(callback, "ffmpeg", f);
    EXPECT_EQ(reports.fractions(), (std::vector<double>{0.0, 0.25, 1.0}));
    emit_progress(nullptr, "ffmpeg", 0.5);
    emit_progress([](const std::string&, double) { throw std::runtime_error("boom"); }, "ffmpeg", 0.5);
}

TEST(FfmpegRunnerTest, CancelSlotFollowsTheInstalledEvent) {
    // With no event installed, no cancel is requested.
    EXPECT_FALSE(_is_cancel_requested());
    {
        InstalledCancelEvent installed;
        // Installing alone is not enough; only set() turns the request on.
        EXPECT_FALSE(_is_cancel_requested());
        installed.event->set();
        EXPECT_TRUE(_is_cancel_requested());
    }
    EXPECT_FALSE(_is_cancel_requested());
    // No extra process-creation flags are expected in this build.
    EXPECT_EQ(_creationflags(), 0u);
}

// With an expected duration of 4.0 s, the reports run 0.0 at the start, then 1 s → 0.25 and 2 s →
// 0.5. The 9 s reading would exceed 1 and is held at 0.99, and only "progress=end" gives 1.0;
// "out_time=N/A" produces no report. The runner puts "-progress pipe:1 -nostats" first, inserts
// "-protocol_whitelist file" before the input, and turns relative names into paths under the
// working directory.
TEST(FfmpegRunnerTest, ProgressRunReportsAndInsertsProgressArguments) {
    TempDir dir;
    const auto bin = fake_ffmpeg(dir,
                                 "echo 'frame=1'\n"
                                 "echo 'total_size=N/A'\n"
                                 "echo 'out_time_us=1000000'\n"
                                 "echo 'progress=continue'\n"
                                 "echo 'frame=12'\n"
                                 "echo 'out_time_ms=2000000'\n"
                                 "echo 'out_time=N/A'\n"
                                 "echo 'total_size=4096'\n"
                                 "echo 'out_time=00:00:09.000000'\n"
                                 "echo 'progress=end'\n");
    Reports reports;
    const FfmpegRunReport report = run_ffmpeg_command({bin.string(), "-y", "-i", "in put.mp4", "out.mp4"},
                                                      settings_for(bin), 4.0, reports.callback());
    EXPECT_EQ(reports.fractions(), (std::vector<double>{0.0, 0.25, 0.5, 0.99, 1.0}));
    // Relative names reach FFmpeg as absolute paths, each input confined to files.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(read_file(bin.string() + ".args"), "-progress\npipe:1\n-nostats\n-y\n-protocol_whitelist\nfile\n-i\n" +
                                                     here + "/in put.mp4\n" + here + "/out.mp4\n");
    // The report keeps the last valid value of each key. total_size is 4096 because the earlier
    // N/A is ignored, and frames is 12, the later frame line.
    EXPECT_TRUE(report.ended);
    EXPECT_EQ(report.total_size, 4096);
    EXPECT_EQ(report.out_time, 9.0);
    EXPECT_EQ(report.frames, 12);
}

// ended is true only when "progress=end" was seen. total_size stays empty when it was never given
// or its last value was N/A. These runs use the default duration and no callback.
TEST(FfmpegRunnerTest, EveryRunReportsWhatFfmpegSaidLast) {
    struct Case {
        const char* name;
        const char* body;
        bool ended;
        std::optional<long long> total_size;
    };
    const Case cases[] = {
        {"no report at all", "exit 0", false, std::nullopt},
        {"stopped before the end", "echo 'total_size=10'; echo 'progress=continue'", false, 10},
        {"size unknown at the end", "echo 'total_size=N/A'; echo 'progress=end'", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto bin = fake_ffmpeg(dir, std::string(c.body) + "\n");
        const FfmpegRunReport report = run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin));
        EXPECT_EQ(report.ended, c.ended);
        EXPECT_EQ(report.total_size, c.total_size);
    }
}

// A duration of zero or below gives no basis for fractions, so only the opening 0.0 and the
// closing 1.0 are reported, whatever times the script prints.
TEST(FfmpegRunnerTest, UnknownDurationReportsOnlyStartAndEnd) {
    TempDir dir;
    const auto bin = fake_ffmpeg(dir, "echo 'out_time_us=1000000'\necho 'out_time_us=2000000'\n");
    for (const double expected : {0.0, -3.0}) {
        Reports reports;
        run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin), expected, reports.callback());
        EXPECT_EQ(reports.fractions(), (std::vector<double>{0.0, 1.0}));
    }
}

TEST(FfmpegRunnerTest, QuietRunSurvivesMegabytesOfErrorOutput) {
    TempDir dir;
    // Six million bytes on standard error would fill a pipe that nobody reads and block the
    // script, so the ".done" marker shows the runner drains standard error while it waits.
    const auto bin = fake_ffmpeg(dir, "head -c 6000000 /dev/zero | tr '\\0' 'x' >&2\necho done > \"$0.done\"\n");
    run_ffmpeg_command({bin.string(), "-i", "in.mp4", "out.mp4"}, settings_for(bin));
    EXPECT_TRUE(std::filesystem::exists(bin.string() + ".done"));
    // A run without a callback still asks for the report.
    const std::string here = std::filesystem::current_path().string();
    // No "-y" here because the caller gave none; the progress arguments are still added even
    // without a callback.
    EXPECT_EQ(read_file(bin.string() + ".args"), "-progress\npipe:1\n-nostats\n-protocol_whitelist\nfile\n-i\n" + here +
                                                     "/in.mp4\n" + here + "/out.mp4\n");
}

// The message is the compacted standard error. It falls back to standard output when standard
// error is empty, and to "FFmpeg failed" when both are empty. In progress mode, non-progress lines
// on standard output count as error text, and a failed run never reports 1.0.
TEST(FfmpegRunnerTest, FailedRunsRaiseTheCompactedLine) {
    struct Case {
        const char* name;
        std::string body;
        bool with_progress;
        std::string message;
    };
    const Case cases[] = {
        {"quiet, standard error", "echo 'Input #0' >&2; echo '[libx264 @ 0x1] Error setting profile' >&2; "
                                  "echo 'Conversion failed!' >&2; exit 1",
         false, "Error setting profile"},
        {"quiet, only standard output", "echo 'Unknown encoder not found'; exit 8", false,
         "Unknown encoder not found"},
        {"quiet, no output", "exit 1", false, "FFmpeg failed"},
        {"progress, standard error", "echo 'out_time_us=5'; echo 'x.mp4: Invalid argument' >&2; exit 1", true,
         "x.mp4: Invalid argument"},
        {"progress, standard output only", "echo 'out_time_us=5'; echo 'error on stdout'; exit 1", true,
         "error on stdout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto bin = fake_ffmpeg(dir, c.body + "\n");
        Reports reports;
        // An empty ProgressCallback selects the quiet run, with no reports.
        const auto progress = c.with_progress ? reports.callback() : ProgressCallback{};
        EXPECT_EQ(failure_of([&] { run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin), 2.0, progress); }),
                  c.message);
        if (c.with_progress) {
            const auto fractions = reports.fractions();
            ASSERT_FALSE(fractions.empty());
            EXPECT_NE(fractions.back(), 1.0);
        }
    }
}

// With the event already set, the runner throws MSG_CANCELLED before launching anything. So there
// are no reports, not even the opening 0.0, and the script never writes its ".args" file.
TEST(FfmpegRunnerTest, CancelBeforeStartRunsNothing) {
    TempDir dir;
    const auto bin = fake_ffmpeg(dir, "exit 0\n");
    InstalledCancelEvent installed;
    installed.event->set();
    for (const bool with_progress : {false, true}) {
        Reports reports;
        const auto progress = with_progress ? reports.callback() : ProgressCallback{};
        EXPECT_EQ(failure_of([&] { run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin), 1.0, progress); }),
                  MSG_CANCELLED);
        EXPECT_TRUE(reports.fractions().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(bin.string() + ".args"));
}

// The script ignores SIGTERM and keeps printing 0.5 s. The bounds expect the cancel to end in a
// kill roughly three seconds after the event was set, not at once and not never.
TEST(FfmpegRunnerTest, CancelDuringProgressRunKillsAnFfmpegThatIgnoresTermination) {
    TempDir dir;
    const auto bin = fake_ffmpeg(dir,
                                 "trap '' TERM\n"
                                 "while :; do echo 'out_time_us=500000'; sleep 0.1; done\n");
    InstalledCancelEvent installed;
    Clock::time_point cancelled_at{};
    Reports reports;
    const auto forward = reports.callback();
    const ProgressCallback progress = [&](const std::string& stage, double fraction) {
        forward(stage, fraction);
        // fraction > 0.0 skips the opening 0.0 report, and the is_set check stamps cancelled_at
        // only on the first later report.
        if (fraction > 0.0 && !installed.event->is_set()) {
            cancelled_at = Clock::now();
            installed.event->set();
        }
    };
    EXPECT_EQ(failure_of([&] { run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin), 1.0, progress); }),
              MSG_CANCELLED);
    const double elapsed = seconds_since(cancelled_at);
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 6.0);
    // A cancelled run must not claim completion with a final 1.0.
    EXPECT_NE(reports.fractions().back(), 1.0);
}

TEST(FfmpegRunnerTest, CancelDuringQuietRunTerminatesPromptly) {
    TempDir dir;
    // exec makes sleep replace the shell, so a termination signal reaches the process that is
    // actually waiting.
    const auto bin = fake_ffmpeg(dir, "exec sleep 30\n");
    InstalledCancelEvent installed;
    // The event is set from another thread 0.3 s in, so a quiet run must notice it while blocked
    // waiting on the child, well before the 30 s sleep ends.
    std::thread setter([&] {
        std::this_thread::sleep_for(300ms);
        installed.event->set();
    });
    const auto start = Clock::now();
    const auto message = failure_of([&] { run_ffmpeg_command({bin.string(), "-i", "x"}, settings_for(bin)); });
    setter.join();
    EXPECT_EQ(message, MSG_CANCELLED);
    EXPECT_LT(seconds_since(start), 2.5);
}

// A missing binary makes runs throw with the system's error text, in both modes. The probes
// instead return their unknown values (0.0, false, no size) without throwing.
TEST(FfmpegRunnerTest, MissingExecutableFailsRunsAndLeavesProbesUnknown) {
    TempDir dir;
    const auto missing = dir / "no-ffmpeg";
    const auto settings = settings_for(missing);
    for (const bool with_progress : {false, true}) {
        Reports reports;
        const auto progress = with_progress ? reports.callback() : ProgressCallback{};
        const auto message =
            failure_of([&] { run_ffmpeg_command({missing.string(), "-i", "x"}, settings, 1.0, progress); });
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    const auto clip = dir.write("clip.mp4", "not really");
    EXPECT_EQ(probe_duration_with_settings(clip, settings), 0.0);
    EXPECT_EQ(probe_duration_via_ffmpeg(clip, &settings), 0.0);
    EXPECT_FALSE(probe_has_audio_stream(clip, settings));
    EXPECT_FALSE(probe_video_size_with_settings(clip, settings).has_value());
}

TEST(FfmpegProbeTest, ReadsFfmpegsDescriptionOfAnInput) {
    struct Case {
        const char* name;
        std::string description;
        double duration;
        bool audio;
        std::optional<std::pair<int, int>> size;
    };
    // A real-looking H.264 stream line, shared by two cases.
    const std::string h264 =
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 "
        "DAR 16:9], 30 fps\n";
    // Duration "N/A" reads as 0.0. Audio counts only from "Stream ... Audio:" lines, and the size
    // comes from the first video stream with a real size, so "00x00" is skipped for 320x240. Names
    // and metadata that contain "Video:" or "Audio:" are not stream lines.
    const Case cases[] = {
        {"video with sound",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n  Duration: 01:02:03.50, start: 0.000000, bitrate: 1 kb/s\n" +
             h264 + "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo\n",
         3723.5, true, std::pair{1920, 1080}},
        {"still image", "Input #0, png_pipe, from 'a.png':\n  Duration: N/A, bitrate: N/A\n"
                        "  Stream #0:0: Video: png, rgb24(pc), 640x480, 25 tbr\n",
         0.0, false, std::pair{640, 480}},
        {"audio only", "  Duration: 00:00:02.25, start: 0.0\n  Stream #0:0: Audio: mp3, 44100 Hz, mono\n", 2.25, true,
         std::nullopt},
        {"first video line without a real size",
         "  Duration: 00:00:01.00\n  Stream #0:0: Video: mjpeg, 00x00\n  Stream #0:1: Video: h264, 320x240\n", 1.0,
         false, std::pair{320, 240}},
        {"unreadable input", "in.mp4: Invalid data found when processing input\n", 0.0, false, std::nullopt},
        {"file name and metadata that look like stream lines",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/m/Video: 1280x720 Audio: take.mp4':\n  Metadata:\n"
         "    title           : Audio: none, Video: 640x480\n  Duration: 00:00:01.00, start: 0.000000\n" +
             h264 + "    Metadata:\n      handler_name    : Audio: 44100 Hz\n",
         1.0, false, std::pair{1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("description.txt", c.description);
        // The description goes to standard error with exit status 1, and the probes still parse
        // it. dirname "$0" finds description.txt beside the script.
        const auto bin = fake_ffmpeg(dir, "cat \"$(dirname \"$0\")/description.txt\" >&2\nexit 1\n");
        const auto settings = settings_for(bin);
        const auto input = dir / "input file.mp4";
        EXPECT_DOUBLE_EQ(probe_duration_with_settings(input, settings), c.duration);
        EXPECT_EQ(probe_has_audio_stream(input, settings), c.audio);
        EXPECT_EQ(probe_video_size_with_settings(input, settings), c.size);
        // Probes pass only the confined input, already absolute here, and no progress arguments.
        EXPECT_EQ(read_file(bin.string() + ".args"), "-protocol_whitelist\nfile\n-i\n" + input.string() + "\n");
    }
}

// Each run appends a line to "<script>.runs", so runs() counts how often the script was started.
TEST(FfmpegProbeTest, OneRunDescribesAFileUntilItOrTheExecutableChanges) {
    TempDir dir;
    const std::string description = "  Duration: 00:00:02.00\n  Stream #0:0: Video: h264, 320x240\n"
                                    "  Stream #0:1: Audio: aac\n";
    dir.write("description.txt", description);
    const auto bin = fake_ffmpeg(dir, "echo run >> \"$0.runs\"\ncat \"$(dirname \"$0\")/description.txt\" >&2\n");
    const auto runs = [&] {
        const std::string text = read_file(bin.string() + ".runs");
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto settings = settings_for(bin);
    const auto input = dir.write("clip.mp4", "first version");

    // The probes of one file share a run, from any thread.
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<MediaDescription> seen;
    // Four concurrent describe_media calls on one file must all get the same description; at least
    // one run is required, and more are tolerated.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const MediaDescription d = describe_media(input, &settings);
            std::lock_guard lock(mutex);
            seen.push_back(d);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const MediaDescription& d : seen) {
        EXPECT_DOUBLE_EQ(d.duration, 2.0);
        EXPECT_TRUE(d.has_audio);
        EXPECT_EQ(d.video_size, (std::pair{320, 240}));
    }
    const auto after_threads = runs();
    EXPECT_GE(after_threads, 1);
    EXPECT_DOUBLE_EQ(probe_duration_with_settings(input, settings), 2.0);
    EXPECT_TRUE(probe_has_audio_stream(input, settings));
    EXPECT_EQ(probe_video_size_with_settings(input, settings), (std::pair{320, 240}));
    // After the threads, the three probes reuse the stored description and start no new run.
    EXPECT_EQ(runs(), after_threads);

    // A rewritten file is described again, and so is one under another executable.
    dir.write("description.txt", "  Duration: 00:00:05.00\n  Stream #0:0: Video: h264, 640x480\n");
    // Changed content, here also a different size, makes the next probe run again and see 5.0 s
    // with no audio.
    dir.write("clip.mp4", "second, longer version");
    EXPECT_DOUBLE_EQ(probe_duration_with_settings(input, settings), 5.0);
    EXPECT_FALSE(probe_has_audio_stream(input, settings));
    EXPECT_EQ(runs(), after_threads + 1);
    TempDir other;
    other.write("description.txt", description);
    const auto other_bin = fake_ffmpeg(other, "cat \"$(dirname \"$0\")/description.txt\" >&2\n");
    // The cache still holds 5.0 s for this file, so getting 2.0 proves a different executable gets
    // its own run.
    EXPECT_DOUBLE_EQ(probe_duration_with_settings(input, settings_for(other_bin)), 2.0);
}

TEST(FfmpegProbeTest, ProbesReadStandardOutputToo) {
    TempDir dir;
    // The description is printed on standard output only, and the probes must find it there as
    // well.
    const auto bin = fake_ffmpeg(dir, "echo '  Duration: 00:00:03.00'\necho 'Stream #0:0: Audio: opus'\nexit 1\n");
    const auto settings = settings_for(bin);
    EXPECT_DOUBLE_EQ(probe_duration_via_ffmpeg(dir / "x.webm", &settings), 3.0);
    EXPECT_TRUE(probe_has_audio_stream(dir / "x.webm", settings));
}

class FfmpegRealTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails on hosts without ffmpeg on the search path; "system" mode uses
        // that one.
        if (!find_executable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        settings_.ffmpeg_mode = "system";
    }
    // A one-second 160x120 H.264 clip, with or without a sine tone, made through the runner.
    std::filesystem::path make_clip(bool with_sound, Reports* reports = nullptr) {
        // The space in "with sound.mp4" exercises argument passing with real ffmpeg.
        const auto out = dir_ / (with_sound ? "with sound.mp4" : "silent.mp4");
        std::vector<std::string> command{"ffmpeg", "-y", "-hide_banner", "-f", "lavfi",
                                         "-i", "testsrc=size=160x120:rate=10:duration=1"};
        if (with_sound) {
            command.insert(command.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
        }
        command.insert(command.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-t", "1", out.string()});
        // A duration of 1.0 lets the run report fractions between 0 and 1 when a recorder is
        // given.
        run_ffmpeg_command(command, settings_, 1.0, reports ? reports->callback() : ProgressCallback{});
        return out;
    }
    TempDir dir_;
    BatchSettings settings_;
};

TEST_F(FfmpegRealTest, ProbesAGeneratedClip) {
    Reports reports;
    const auto with_sound = make_clip(true, &reports);
    const auto silent = make_clip(false);
    const auto fractions = reports.fractions();
    // A successful run reports at least the opening 0.0 and the closing 1.0.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);

    for (const auto& clip : {with_sound, silent}) {
        SCOPED_TRACE(clip.string());
        EXPECT_NEAR(probe_duration_with_settings(clip, settings_), 1.0, 0.1);
        // probe_duration without settings must also find the system ffmpeg.
        EXPECT_NEAR(probe_duration(clip), 1.0, 0.1);
        EXPECT_EQ(probe_video_size_with_settings(clip, settings_), (std::pair{160, 120}));
    }
    EXPECT_TRUE(probe_has_audio_stream(with_sound, settings_));
    EXPECT_FALSE(probe_has_audio_stream(silent, settings_));
}

TEST_F(FfmpegRealTest, FileNameAndTitleDoNotCountAsStreams) {
    // FFmpeg echoes the input's name and metadata in its description of the input.
    const auto clip = dir_ / "Video: 1920x1080 Audio: take.mp4";
    // Both the file name and the title contain "Video:" and "Audio:" text that the probes must not
    // read as streams.
    run_ffmpeg_command({"ffmpeg", "-y", "-hide_banner", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=10:duration=1", "-metadata",
                        "title=Audio: none, Video: 640x480", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        clip.string()},
                       settings_);
    EXPECT_FALSE(probe_has_audio_stream(clip, settings_));
    EXPECT_EQ(probe_video_size_with_settings(clip, settings_), (std::pair{160, 120}));
}

// The real AAC encoder refuses six channels without a layout (as FFmpeg reads
// them back from an MP4 it wrote from 5.1(side) sound): the failure gives its
// reason, not the statistics it prints while closing.
TEST_F(FfmpegRealTest, AnEncoderThatRefusesGivesItsReason) {
    const auto six = dir_ / "six.mp4";
    // pan copies the mono sine into the six channels of a 5.1(side) layout.
    run_ffmpeg_command({"ffmpeg", "-y", "-hide_banner", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                        "-af", "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "aac", six.string()},
                       settings_);
    const std::string message = failure_of(
        [&] { run_ffmpeg_command({"ffmpeg", "-y", "-i", six.string(), "-c:a", "aac", (dir_ / "out.m4a").string()},
                                 settings_, 0.5); });
    // rfind with position 0 is a prefix test, so the message must start with the encoder's reason.
    EXPECT_EQ(message.rfind("Unsupported channel layout", 0), 0u) << message;
    EXPECT_EQ(message.find("Qavg"), std::string::npos) << message;
}

TEST_F(FfmpegRealTest, ProbesOfAMissingFileAreUnknown) {
    const auto missing = dir_ / "missing.mp4";
    // A file that does not exist gives the same unknown values as a missing executable.
    EXPECT_EQ(probe_duration_with_settings(missing, settings_), 0.0);
    EXPECT_FALSE(probe_has_audio_stream(missing, settings_));
    EXPECT_FALSE(probe_video_size_with_settings(missing, settings_).has_value());
}


// Relative names become absolute, so "concat:..." and "pipe:1" lose their protocol meaning, while
// absolute names and "-" stay. "-protocol_whitelist file" goes right before each -i, except one
// whose format is lavfi. Option values such as "1" after -t or "null" after -f are not treated as
// names.
TEST(FfmpegConfinement, EveryNameIsAnAbsoluteFileAndInputsOpenOnlyFiles) {
    const std::string here = std::filesystem::current_path().string();
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, Args>> cases = {
        {{"ff", "-y", "-i", "concat:a.mp4|b.mp4", "pipe:1"},
         {"ff", "-y", "-protocol_whitelist", "file", "-i", here + "/concat:a.mp4|b.mp4", here + "/pipe:1"}},
        {{"ff", "-f", "lavfi", "-t", "1", "-i", "anullsrc", "-i", "/in/x.mp4", "-f", "null", "-"},
         {"ff", "-f", "lavfi", "-t", "1", "-i", "anullsrc", "-protocol_whitelist", "file", "-i", "/in/x.mp4", "-f",
          "null", "-"}},
        {{"ff", "-f", "image2", "-i", "/in/a%d.png", "/out/b.mp4"},
         {"ff", "-f", "image2", "-protocol_whitelist", "file", "-i", "/in/a%d.png", "/out/b.mp4"}},
    };
    for (const auto& [given, run] : cases) EXPECT_EQ(confined_ffmpeg_command(given), run);
}

// Real FFmpeg runs with names FFmpeg would otherwise read as protocols, and a
// playlist that points at a local server.
TEST(FfmpegConfinement, ARelativeNameIsNoProtocolAndAPlaylistReachesNoServer) {
    TempDir dir;
    const std::filesystem::path saved = std::filesystem::current_path();
    // Relative names in this test must resolve inside the temporary directory.
    std::filesystem::current_path(dir.path());
    struct Back {
        std::filesystem::path to;
        // Restores the saved working directory when the test ends, including on an early return
        // from an assertion.
        ~Back() { std::filesystem::current_path(to); }
    } back{saved};
    BatchSettings settings;
    settings.ffmpeg_mode = "system";
    const auto clip = [](const std::string& name) {
        // Made with run_process and an absolute path, so ffmpeg writes a real file under the
        // literal name given.
        const ProcessResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=s=64x48:d=1", "-c:v", "mpeg4",
                                                std::filesystem::absolute(name).string()});
        ASSERT_TRUE(made.ok()) << made.stderr_text;
    };
    clip("a.mp4");
    clip("concat:a.mp4|a.mp4");  // a real file of that name

    // Both names reach ffmpeg as files under the working directory, so it reads one file and
    // writes a file named "pipe:1".
    run_ffmpeg_command({"ffmpeg", "-y", "-i", "concat:a.mp4|a.mp4", "-c", "copy", "-f", "mp4", "pipe:1"}, settings);
    // One second read from the file of that name, written to a file named "pipe:1".
    EXPECT_NEAR(probe_duration_with_settings(dir / "pipe:1", settings), 1.0, 0.1);

    corvanta::testing::LocalHttpServer server;
    // The route answers 404, but the test expects it never to be asked at all.
    server.route("/seg.ts", [](corvanta::testing::HttpExchange& exchange) { exchange.respond(404, ""); });
    dir.write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + server.url("/seg.ts") +
                               "\n#EXT-X-ENDLIST\n");
    // The playlist's segment URL is outside the file-only whitelist, so the run fails, the server
    // sees no request and no output file appears.
    EXPECT_THROW(run_ffmpeg_command({"ffmpeg", "-y", "-i", "list.m3u8", "-c", "copy", "out.ts"}, settings),
                 std::runtime_error);
    EXPECT_EQ(server.requests("/seg.ts"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
}

// A text that names other files, saved under a media name: FFmpeg would pick its
// reader by content and copy the file it names (here one outside the folder)
// into the output.
TEST(FfmpegConfinement, APlaylistUnderAMediaNameIsRefusedAndReadsNothingElse) {
    TempDir outside;
    TempDir dir;
    const auto secret = outside / "secret.ts";
    const ProcessResult made = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=s=64x48:d=1", "-f", "mpegts", secret.string()});
    ASSERT_TRUE(made.ok()) << made.stderr_text;
    std::filesystem::copy_file(secret, dir / "beside.ts");
    BatchSettings settings;
    settings.ffmpeg_mode = "system";
    // Puts a long XML comment before the MPD root element.
    const std::string padding = "<!--" + std::string(8000, ' ') + "-->";
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"hls", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + secret.string() + "\n#EXT-X-ENDLIST\n"},
        {"dash",
         "<?xml version=\"1.0\"?>" + padding +
             "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
             "mediaPresentationDuration=\"PT1S\" "
             "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period>"
             "<AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"1\" bandwidth=\"1000\"><BaseURL>" +
             secret.string() + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n"},
        {"ffconcat", "ffconcat version 1.0\nfile beside.ts\n"},
    };
    // Each text is saved under a ".mp4" name. The runner must refuse it with a message containing
    // "is a playlist" and produce no output, and probing it must give 0.0.
    for (const auto& [kind, text] : texts) {
        SCOPED_TRACE(kind);
        const auto source = dir.write(kind + ".mp4", text);
        const auto out = dir / (kind + "_out.mp4");
        try {
            run_ffmpeg_command({"ffmpeg", "-y", "-i", source.string(), "-t", "1", out.string()}, settings);
            // Reached only if the run did not throw.
            ADD_FAILURE() << "the playlist was read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("is a playlist"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_EQ(probe_duration_with_settings(source, settings), 0.0);
    }
    // The file the texts named is a media file in its own right.
    EXPECT_NEAR(probe_duration_with_settings(secret, settings), 1.0, 0.1);
}

}  // namespace
}  // namespace corvanta
