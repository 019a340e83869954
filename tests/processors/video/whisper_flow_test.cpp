#include "processors/video/whisper/silero_vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "platform/process.hpp"
#include "processors/video/speech_models.hpp"
#include "processors/video/subtitles.hpp"
#include "support/error_of.hpp"
#include "support/local_http_server.hpp"
#include "support/speech_fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_onnx.hpp"
#include "support/tiny_whisper.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using namespace corvanta::whisper;
using testing::error_of;
using testing::ScopedAppDir;
using testing::TempDir;

// Tone (speech stand-in) and silence in seconds, alternating from tone.
std::vector<float> tone_and_silence(const std::vector<double>& parts) {
    std::vector<float> x;
    bool tone = true;
    for (double seconds : parts) {
        const int n = int(seconds * 16000);
        for (int i = 0; i < n; ++i) x.push_back(tone ? float(0.5 * std::sin(2 * M_PI * 300 * i / 16000.0)) : 0.0f);
        tone = !tone;
    }
    return x;
}

TEST(SpeechActivity, ChunkRulesForSilenceSpeechAndPadding) {
    // One probability per 512 samples (32 ms): 1 = speech.
    auto probs = [](std::initializer_list<std::pair<int, float>> runs) {
        std::vector<float> p;
        for (auto [count, value] : runs) p.insert(p.end(), count, value);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<float> probs;
        VadOptions options;
        std::vector<std::pair<std::size_t, std::size_t>> expected;
    };
    VadOptions no_pad;
    no_pad.speech_pad_ms = 0;
    no_pad.min_silence_duration_ms = 100;
    VadOptions long_silence = no_pad;
    long_silence.min_silence_duration_ms = 2000;
    VadOptions min_speech = no_pad;
    min_speech.min_speech_duration_ms = 250;
    VadOptions padded = no_pad;
    padded.speech_pad_ms = 64;
    const std::vector<Case> cases = {
        {"two stretches", probs({{10, 0}, {20, 1}, {10, 0}, {20, 1}, {10, 0}}), no_pad,
         {{10 * 512, 30 * 512}, {40 * 512, 60 * 512}}},
        {"short gap joins", probs({{10, 0}, {20, 1}, {10, 0}, {20, 1}, {10, 0}}), long_silence, {{10 * 512, 70 * 512}}},
        {"too short is dropped", probs({{10, 0}, {5, 1}, {20, 0}, {20, 1}, {10, 0}}), min_speech, {{35 * 512, 55 * 512}}},
        {"padding and gap halves", probs({{10, 0}, {20, 1}, {3, 0}, {20, 1}, {10, 0}}),
         [&] { VadOptions o = padded; o.min_silence_duration_ms = 50; return o; }(),
         {{10 * 512 - 1024, 30 * 512 + 768}, {33 * 512 - 768, 53 * 512 + 1024}}},
        {"speech to the end", probs({{5, 0}, {10, 1}}), no_pad, {{5 * 512, 15 * 512}}},
        {"silence only", probs({{40, 0.1f}}), no_pad, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = speech_chunks(c.probs, c.probs.size() * 512, c.options);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const auto& ch : chunks) got.emplace_back(ch.start, ch.end);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SpeechActivity, TimelineMapsCollectedTimesBack) {
    const SpeechTimeline timeline({{16000, 32000}, {64000, 80000}}, 16000);
    EXPECT_EQ(timeline.collect(std::vector<float>(100000, 1.0f)).size(), 32000u);
    EXPECT_DOUBLE_EQ(timeline.original_time(0.0, false), 1.0);
    EXPECT_DOUBLE_EQ(timeline.original_time(0.5, false), 1.5);
    EXPECT_DOUBLE_EQ(timeline.original_time(1.0, true), 2.0);   // end of the first stretch
    EXPECT_DOUBLE_EQ(timeline.original_time(1.0, false), 4.0);  // start of the second
    EXPECT_DOUBLE_EQ(timeline.original_time(1.75, true), 4.75);
    EXPECT_DOUBLE_EQ(timeline.original_time(9.0, true), 5.0);   // never past the last stretch
}

TEST(SpeechActivity, OnnxModelFindsTheToneAndRefusesBadFiles) {
    TempDir dir;
    const fs::path model = dir.write("vad.onnx", testing::tiny_vad_model());
    const auto vad = SileroVad::load(model);
    const auto audio = tone_and_silence({1.0, 3.0, 1.0});
    const auto p = vad->probabilities(audio);
    ASSERT_EQ(p.size(), (audio.size() + 511) / 512);
    EXPECT_GT(p[10], 0.9f);
    EXPECT_LT(p[80], 0.1f);
    VadOptions options;  // the defaults: 2 s silence, 400 ms padding
    const auto chunks = speech_chunks(p, audio.size(), options);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_NEAR(chunks[0].end / 16000.0, 1.4, 0.05);
    EXPECT_NEAR(chunks[1].start / 16000.0, 3.6, 0.05);

    dir.write("bad.onnx", "not a model");
    EXPECT_NE(error_of([&] { SileroVad::load(dir / "bad.onnx"); }).find("cannot be loaded"), std::string::npos);
    EXPECT_NE(error_of([&] { SileroVad::load(dir / "missing.onnx"); }).find("is missing"), std::string::npos);
}

TEST(SpeechActivity, DownloadLandsBesideTheSpeechModelsOrLeavesNothing) {
    ScopedAppDir app;
    testing::LocalHttpServer server;
    {
        testing::ScopedFakeVadDownload failing(server, "");
        EXPECT_NE(error_of([] { download_subtitle_vad_model(); }).find("500"), std::string::npos);
        EXPECT_FALSE(subtitle_vad_model_exists());
        EXPECT_TRUE(fs::is_empty(subtitle_model_download_root()));
    }
    testing::ScopedFakeVadDownload served(server, testing::tiny_vad_model());
    set_subtitle_vad_model_url(server.url("/vad/silero_vad.onnx"), std::string(64, '0'));
    EXPECT_NE(error_of([] { download_subtitle_vad_model(); }).find("Download corrupted"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(subtitle_model_download_root()));
    set_subtitle_vad_model_url(server.url("/vad/silero_vad.onnx"));
    download_subtitle_vad_model();
    EXPECT_EQ(subtitle_vad_model_path(), app.path() / "subtitle_generator" / "silero_vad.onnx");
    EXPECT_NO_THROW(SileroVad::load(subtitle_vad_model_path()));
}

// The whole subtitle step on a generated clip, through the built-in front end
// with a tiny model that is biased to talk.
TEST(SpeechFlow, GeneratedClipGetsAnSrtWithCuesInsideTheClip) {
    ScopedAppDir app;
    TempDir dir;
    set_speech_recognizer(nullptr);
    reset_whisper_model_cache();
    testing::TinyWhisperSpec spec;
    spec.logit_bias = testing::talkative_bias(spec);
    const fs::path model = testing::write_tiny_whisper_model(dir / "model", spec);
    // The lavfi tone is quiet (amplitude 1/8): a high gain makes it speech.
    std::ofstream(subtitle_vad_model_path(), std::ios::binary) << testing::tiny_vad_model(2000.0f, 5.0f);

    const fs::path clip = dir / "clip.mp4";
    const ProcessResult made = run_process(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=160x120:r=10:d=2.5", "-f", "lavfi",
         "-i", "sine=frequency=300:sample_rate=44100:duration=2.5", "-c:v", "libx264", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-shortest", clip.string()});
    ASSERT_TRUE(made.ok()) << made.stderr_text;

    BatchSettings settings;
    settings.ffmpeg_mode = "system";
    settings.subtitle_enabled = true;
    settings.subtitle_model_source = "manual";
    settings.subtitle_model_path = model.string();
    settings.subtitle_language = "en";
    settings.subtitle_output_mode = "sidecar_srt";
    for (const char* filter : {"off", "vad_only", "speech_focus", "aggressive"}) {
        SCOPED_TRACE(filter);
        settings.subtitle_audio_filter = filter;
        const std::string base = std::string("clip_") + filter;
        const fs::path exported = dir / (base + ".mp4");
        fs::copy_file(clip, exported, fs::copy_options::overwrite_existing);
        EXPECT_EQ(maybe_generate_subtitles(clip, exported, base, settings, nullptr, nullptr), SUBTITLE_NOTE_SIDECAR);
        const std::string srt = testing::read_file(dir / (base + ".srt"));
        const std::regex cue(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
        int cues = 0;
        for (std::sregex_iterator it(srt.begin(), srt.end(), cue), end; it != end; ++it, ++cues) {
            auto seconds = [&](int i) {
                return std::stoi((*it)[i]) * 3600 + std::stoi((*it)[i + 1]) * 60 + std::stoi((*it)[i + 2]) +
                       std::stoi((*it)[i + 3]) / 1000.0;
            };
            EXPECT_LE(seconds(1), seconds(5));
            EXPECT_LE(seconds(5), 2.5 + 1e-6);
        }
        EXPECT_GT(cues, 0) << srt;
    }
    reset_whisper_model_cache();
}

}  // namespace
}  // namespace corvanta
