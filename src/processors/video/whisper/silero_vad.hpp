// Voice-activity detection with the Silero VAD network (ONNX, run by ONNX
// Runtime): speech probabilities per 32 ms of 16 kHz audio, the speech stretches
// they make under the minimum-speech / minimum-silence / padding rules, and the
// mapping of times in the speech-only audio back to the original. A session is
// loaded once per model file and shared; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace corvanta::whisper {

struct VadOptions {
    float threshold = 0.5f;
    // Probability below which speech counts as ended; below 0 means threshold - 0.15.
    float neg_threshold = -1.0f;
    int min_speech_duration_ms = 0;
    double max_speech_duration_s = std::numeric_limits<double>::infinity();
    int min_silence_duration_ms = 2000;
    int speech_pad_ms = 400;
};

inline constexpr int VAD_WINDOW = 512;   // samples per probability at 16 kHz
inline constexpr int VAD_CONTEXT = 64;   // samples of the previous window fed along

// One stretch of speech in samples, end exclusive.
struct SpeechChunk {
    std::size_t start = 0;
    std::size_t end = 0;
};

class SileroVad {
public:
    // Throws std::runtime_error naming the file when it cannot be loaded.
    static std::shared_ptr<const SileroVad> load(const std::filesystem::path& model);
    virtual ~SileroVad() = default;
    // One probability per VAD_WINDOW samples (the last window zero-padded).
    virtual std::vector<float> probabilities(const std::vector<float>& samples) const = 0;
};

std::vector<SpeechChunk> speech_chunks(const std::vector<float>& probabilities, std::size_t sample_count,
                                       const VadOptions& options);

// The samples of the chunks one after the other, and the map back.
class SpeechTimeline {
public:
    SpeechTimeline(std::vector<SpeechChunk> chunks, int sample_rate);
    std::vector<float> collect(const std::vector<float>& samples) const;
    // Seconds in the collected audio to seconds in the original.
    double original_time(double collected_seconds, bool is_end) const;

private:
    std::vector<SpeechChunk> chunks_;
    std::vector<std::size_t> collected_starts_;
    int rate_;
};

}  // namespace corvanta::whisper
