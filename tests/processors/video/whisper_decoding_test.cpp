#include "processors/video/whisper/transcriber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "processors/video/whisper/audio.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_whisper.hpp"

namespace corvanta {
namespace {

using namespace corvanta::whisper;
using testing::error_of;
using testing::TempDir;

std::vector<float> two_tones(int samples) {
    std::vector<float> x(samples);
    for (int i = 0; i < samples; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / 16000.0) + 0.25 * std::sin(2 * M_PI * 3000 * i / 16000.0));
    return x;
}

TEST(WhisperFeatures, LogMelMatchesTheIndependentReference) {
    std::ifstream in(std::string(CORVANTA_TEST_SOURCE_DIR) + "/processors/video/fixtures/mel_reference.txt");
    ASSERT_TRUE(in) << "fixture missing";
    const std::vector<float> tone = two_tones(16000);
    const std::vector<float> mel80 = log_mel_spectrogram(tone, 80), mel128 = log_mel_spectrogram(tone, 128);
    ASSERT_EQ(mel80.size(), 80u * 100);
    ASSERT_EQ(mel128.size(), 128u * 100);
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int n_mels, bin, frame;
        double value;
        fields >> n_mels >> bin >> frame >> value;
        const auto& mel = n_mels == 80 ? mel80 : mel128;
        EXPECT_NEAR(mel[std::size_t(bin) * 100 + frame], value, 2e-3) << line;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST(WhisperFeatures, DecodesMediaTo16kMonoAndTreatsSilentVideoAsNoAudio) {
    TempDir dir;
    const auto run = [](std::vector<std::string> args) {
        std::string cmd = "ffmpeg -v error -y";
        for (auto& a : args) cmd += " '" + a + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    run({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-ac", "2", (dir / "tone.m4a").string()});
    run({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", (dir / "silent.mp4").string()});
    const std::vector<float> samples = decode_audio_16k(dir / "tone.m4a", "ffmpeg");
    EXPECT_NEAR(samples.size() / 16000.0, 1.5, 0.05);
    float peak = 0.0f;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.05f);
    EXPECT_TRUE(decode_audio_16k(dir / "silent.mp4", "ffmpeg").empty());
    dir.write("broken.wav", "RIFF not really");
    EXPECT_NE(error_of([&] { decode_audio_16k(dir / "broken.wav", "ffmpeg"); }), "<no error>");
}

// A float WAV file of a tone, 16 kHz mono (FFmpeg passes its samples through
// unchanged), with the given samples put in.
void write_float_wav(const std::filesystem::path& path, const std::vector<std::pair<int, float>>& put) {
    std::vector<float> x = two_tones(32000);
    for (const auto& [at, value] : put) x[std::size_t(at)] = value;
    auto u32 = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::string& out, std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(x.size() * 4);
    std::string out = "RIFF";
    u32(out, 36 + bytes);
    out += "WAVEfmt ";
    u32(out, 16);
    u16(out, 3);  // IEEE float
    u16(out, 1);
    u32(out, 16000);
    u32(out, 64000);
    u16(out, 4);
    u16(out, 32);
    out += "data";
    u32(out, bytes);
    out.append(reinterpret_cast<const char*>(x.data()), bytes);
    std::ofstream(path, std::ios::binary) << out;
}

TEST(WhisperFeatures, BrokenSamplesOfAFloatFileCountAsSilence) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    write_float_wav(dir / "clean.wav", {});
    write_float_wav(dir / "broken.wav", {{8000, nan}, {8001, inf}, {8002, -inf}, {20000, 1e30f}, {20001, -3.0f}});
    const std::vector<float> clean = decode_audio_16k(dir / "clean.wav", "ffmpeg");
    const std::vector<float> broken = decode_audio_16k(dir / "broken.wav", "ffmpeg");
    ASSERT_EQ(broken.size(), clean.size());
    ASSERT_EQ(clean.size(), 32000u);
    for (std::size_t i = 0; i < broken.size(); ++i) {
        if (i >= 8000 && i <= 8002) {
            EXPECT_EQ(broken[i], 0.0f) << "at " << i;
        } else if (i == 20000 || i == 20001) {
            EXPECT_EQ(broken[i], i == 20000 ? 1.0f : -1.0f) << "at " << i;
        } else {
            ASSERT_EQ(broken[i], clean[i]) << "at " << i;
        }
    }
    // Every feature is a number, also next to the broken samples.
    const std::vector<float> mel = log_mel_spectrogram(broken, 80);
    ASSERT_EQ(mel.size(), 80u * 200);
    int not_finite = 0;
    for (float v : mel) not_finite += !std::isfinite(v);
    EXPECT_EQ(not_finite, 0);
}

class TinyModelDecoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        testing::TinyWhisperSpec spec;
        spec.decoder_layers = 2;
        model_ = WhisperModel::load(testing::write_tiny_whisper_model(dir_->path() / "m", spec));
    }
    static void TearDownTestSuite() {
        model_.reset();
        delete dir_;
    }
    static std::vector<DecodedSegment> run(const std::vector<float>& audio, DecodeOptions options) {
        std::vector<DecodedSegment> out;
        transcribe_samples(*model_, audio, options, [&](const DecodedSegment& s) { out.push_back(s); });
        return out;
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::shared_ptr<const WhisperModel> model_;
};

TEST_F(TinyModelDecoding, AStopEndsRecognitionBeforeTheNextWindow) {
    DecodeOptions options;
    options.language = "en";
    options.no_speech_threshold = 2.0;  // every window gives text
    const auto audio = two_tones(int(70.0 * 16000));
    const auto whole = run(audio, options);
    ASSERT_FALSE(whole.empty());
    ASSERT_GT(whole.back().end, 30.0);

    // Stop is pressed when the first segment comes out.
    auto stop = std::make_shared<CancelEvent>();
    options.cancel = stop;
    std::vector<DecodedSegment> seen;
    EXPECT_EQ(error_of([&] {
                  transcribe_samples(*model_, audio, options, [&](const DecodedSegment& s) {
                      seen.push_back(s);
                      stop->set();
                  });
              }),
              "Batch cancelled by user");
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), whole.size());
    for (const auto& s : seen) EXPECT_LE(s.end, 30.0 + 1e-6);
}

TEST_F(TinyModelDecoding, SegmentsAreOrderedAndLieWithinTheAudio) {
    DecodeOptions options;
    options.language = "en";
    options.no_speech_threshold = 2.0;  // never skip
    for (double seconds : {1.3, 31.0}) {
        SCOPED_TRACE(seconds);
        const auto audio = two_tones(int(seconds * 16000));
        const auto segments = run(audio, options);
        double previous_end = 0.0;
        for (const auto& s : segments) {
            EXPECT_LE(previous_end, s.start + 1e-9);
            EXPECT_LE(s.start, s.end);
            EXPECT_LE(s.end, seconds + 1e-9);
            EXPECT_FALSE(s.text.empty());
            for (int tok : s.tokens) {
                EXPECT_NE(tok, model_->config().suppress_ids[0]);  // suppressed everywhere
                EXPECT_LT(tok, model_->dims().vocab);
            }
            previous_end = s.end;
        }
    }
}

TEST_F(TinyModelDecoding, FallbackRaisesTheTemperatureWhenForced) {
    const auto audio = two_tones(16000);
    DecodeOptions options;
    options.language = "de";
    options.no_speech_threshold = 2.0;
    options.log_prob_threshold = 1.0;  // no result is ever good enough
    options.temperatures = {0.0, 0.5, 1.0};
    const auto forced = run(audio, options);
    ASSERT_FALSE(forced.empty());
    for (const auto& s : forced) EXPECT_EQ(s.attempts, 3);
    options.log_prob_threshold = -1e9;  // the first result is always good enough
    options.compression_ratio_threshold = 1e9;
    const auto plain = run(audio, options);
    ASSERT_FALSE(plain.empty());
    for (const auto& s : plain) {
        EXPECT_EQ(s.attempts, 1);
        EXPECT_EQ(s.temperature, 0.0);
    }
    // Beam search is deterministic.
    const auto again = run(audio, options);
    ASSERT_EQ(plain.size(), again.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i].tokens, again[i].tokens);
}

TEST_F(TinyModelDecoding, NoSpeechWindowsAreSkipped) {
    DecodeOptions options;
    options.language = "en";
    options.no_speech_threshold = -1.0;  // every window counts as silence
    options.log_prob_threshold = 1.0;    // and its text as unlikely
    EXPECT_TRUE(run(two_tones(16000), options).empty());
    EXPECT_TRUE(run({}, options).empty());
}

TEST_F(TinyModelDecoding, LanguageIsDetectedOrRefused) {
    DecodeOptions options;
    const std::string detected = transcribe_samples(*model_, two_tones(8000), options, nullptr);
    EXPECT_TRUE(detected == "en" || detected == "de") << detected;
    options.language = "xx";
    EXPECT_NE(error_of([&] { transcribe_samples(*model_, two_tones(8000), options, nullptr); }).find("\"xx\""),
              std::string::npos);
}

TEST(WhisperDecodingRules, CompressionRatioFlagsRepetition) {
    std::string loop;
    for (int i = 0; i < 30; ++i) loop += " la la la";
    EXPECT_GT(compression_ratio(loop), 2.4);
    EXPECT_LT(compression_ratio(" The quick brown fox jumps over the lazy dog."), 2.4);
    EXPECT_EQ(compression_ratio(""), 0.0);
}

}  // namespace
}  // namespace corvanta
