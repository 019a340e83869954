/*
 * Wraps an ONNX Runtime session of the Silero network, cached per model path, that turns audio
 * into one speech probability per 512-sample window while carrying the network's recurrent state
 * from window to window. speech_chunks then runs a threshold state machine over those
 * probabilities to find speech stretches in samples and pads them, and SpeechTimeline concatenates
 * those stretches and maps times in the concatenation back to the original audio.
 */
#include "processors/video/whisper/silero_vad.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include "processors/image/segmentation_model.hpp"

namespace corvanta::whisper {

namespace {

// Matches the state shape {2, 1, 128} fed to and read back from the network.
constexpr int STATE_SIZE = 2 * 1 * 128;

class OrtVad final : public SileroVad {
public:
    explicit OrtVad(const std::filesystem::path& path) {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetInterOpNumThreads(1);
        session_ = Ort::Session(onnx_environment(), path.c_str(), options);
        Ort::AllocatorWithDefaultOptions allocator;
        const std::vector<std::string> wanted_inputs{"input", "state", "sr"};
        for (std::size_t i = 0; i < session_.GetInputCount(); ++i)
            inputs_.push_back(session_.GetInputNameAllocated(i, allocator).get());
        for (std::size_t i = 0; i < session_.GetOutputCount(); ++i)
            outputs_.push_back(session_.GetOutputNameAllocated(i, allocator).get());
        for (const auto& name : wanted_inputs)
            if (std::find(inputs_.begin(), inputs_.end(), name) == inputs_.end())
                throw std::runtime_error("The voice-activity model " + path.string() + " has no input \"" + name + "\".");
        // The first output is read as the probability and the second as the next state.
        if (outputs_.size() < 2)
            throw std::runtime_error("The voice-activity model " + path.string() + " has too few outputs.");
    }

    std::vector<float> probabilities(const std::vector<float>& samples) const override {
        // Rounds up: 1000 samples give 2 windows, the second holding 488 samples and 24 zeros.
        const std::size_t windows = (samples.size() + VAD_WINDOW - 1) / VAD_WINDOW;
        std::vector<float> out;
        out.reserve(windows);
        // The state starts at zero on each call, and so does the first window's 64-sample context.
        std::vector<float> state(STATE_SIZE, 0.0f), input(VAD_CONTEXT + VAD_WINDOW, 0.0f);
        std::int64_t rate = 16000;
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        const std::array<std::int64_t, 2> input_shape{1, VAD_CONTEXT + VAD_WINDOW};
        const std::array<std::int64_t, 3> state_shape{2, 1, 128};
        std::vector<const char*> input_names, output_names{outputs_[0].c_str(), outputs_[1].c_str()};
        for (const auto& n : inputs_) input_names.push_back(n.c_str());
        for (std::size_t w = 0; w < windows; ++w) {
            // The previous window's last samples come first.
            std::copy(input.end() - VAD_CONTEXT, input.end(), input.begin());
            for (int i = 0; i < VAD_WINDOW; ++i) {
                const std::size_t s = w * VAD_WINDOW + i;
                input[VAD_CONTEXT + i] = s < samples.size() ? samples[s] : 0.0f;
            }
            std::vector<Ort::Value> values;
            // Tensors are built over the local buffers in the session's input order; any input not
            // named input or state gets the 16000 rate as an int64 scalar.
            for (const auto& name : inputs_) {
                if (name == "input")
                    values.push_back(Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                                     input_shape.data(), input_shape.size()));
                else if (name == "state")
                    values.push_back(Ort::Value::CreateTensor<float>(memory, state.data(), state.size(),
                                                                     state_shape.data(), state_shape.size()));
                else
                    values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, &rate, 1, nullptr, 0));
            }
            auto result = session_.Run(Ort::RunOptions{nullptr}, input_names.data(), values.data(), values.size(),
                                       output_names.data(), output_names.size());
            const auto info = result[0].GetTensorTypeAndShapeInfo();
            if (info.GetElementCount() < 1) throw std::runtime_error("The voice-activity model gave no probability.");
            out.push_back(result[0].GetTensorData<float>()[0]);
            const auto state_info = result[1].GetTensorTypeAndShapeInfo();
            if (state_info.GetElementCount() != STATE_SIZE)
                throw std::runtime_error("The voice-activity model gave a state of the wrong size.");
            // The returned state becomes the next window's input state.
            std::copy_n(result[1].GetTensorData<float>(), STATE_SIZE, state.begin());
        }
        return out;
    }

private:
    mutable Ort::Session session_{nullptr};
    std::vector<std::string> inputs_, outputs_;
};

}  // namespace

std::shared_ptr<const SileroVad> SileroVad::load(const std::filesystem::path& model) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<const SileroVad>> cache;
    std::lock_guard lock(mutex);
    // Sessions are cached by path under one mutex, so each model file is loaded once; a load that
    // throws leaves nothing in the cache.
    if (auto it = cache.find(model); it != cache.end()) return it->second;
    std::error_code ec;
    // A filesystem error counts as a missing file.
    if (!std::filesystem::is_regular_file(model, ec))
        throw std::runtime_error("The voice-activity model is missing: " + model.string());
    try {
        auto vad = std::make_shared<OrtVad>(model);
        cache[model] = vad;
        return vad;
    } catch (const Ort::Exception& error) {
        throw std::runtime_error("The voice-activity model " + model.string() + " cannot be loaded: " + error.what());
    }
}

std::vector<SpeechChunk> speech_chunks(const std::vector<float>& probs, std::size_t n, const VadOptions& o) {
    const double rate = 16000.0;
    // With the default threshold 0.5 this gives 0.35; the floor 0.01 applies to thresholds below
    // 0.16.
    const float neg = o.neg_threshold < 0.0f ? std::max(0.01f, o.threshold - 0.15f) : o.neg_threshold;
    const auto min_speech = static_cast<std::size_t>(rate * o.min_speech_duration_ms / 1000.0);
    const auto pad = static_cast<std::size_t>(rate * o.speech_pad_ms / 1000.0);
    const auto min_silence = static_cast<std::size_t>(rate * o.min_silence_duration_ms / 1000.0);
    // An infinite maximum duration stays infinite, so the cut below never happens by default.
    const double max_speech = rate * o.max_speech_duration_s - VAD_WINDOW - 2.0 * pad;
    // 1568 samples: a silence longer than this records prev_end, a point where an over-long chunk
    // may later be cut.
    const auto min_silence_at_max = static_cast<std::size_t>(rate * 98 / 1000.0);

    std::vector<SpeechChunk> speeches;
    bool triggered = false;
    SpeechChunk current;
    // temp_end is where the current silence began (0 when none), prev_end the last long-enough
    // silence, next_start where speech resumed after it.
    std::size_t temp_end = 0, prev_end = 0, next_start = 0;
    for (std::size_t i = 0; i < probs.size(); ++i) {
        const std::size_t pos = i * VAD_WINDOW;
        const float p = probs[i];
        // Speech after a short silence cancels it; if that silence had become a cut point,
        // next_start marks the restart.
        if (p >= o.threshold && temp_end) {
            temp_end = 0;
            if (next_start < prev_end) next_start = pos;
        }
        if (p >= o.threshold && !triggered) {
            triggered = true;
            current.start = pos;
            continue;
        }
        // With a cut point, the chunk ends there and a new one starts at next_start if speech
        // resumed after it; without one, the chunk ends at this window and the loop moves on.
        if (triggered && double(pos - current.start) > max_speech) {
            // Too long: cut at the last good silence, or here.
            if (prev_end) {
                current.end = prev_end;
                speeches.push_back(current);
                current = {};
                if (next_start < prev_end) {
                    triggered = false;
                } else {
                    current.start = next_start;
                }
                prev_end = next_start = temp_end = 0;
            } else {
                current.end = pos;
                speeches.push_back(current);
                current = {};
                prev_end = next_start = temp_end = 0;
                triggered = false;
                continue;
            }
        }
        // A silence ends the chunk only once it has lasted min_silence samples (32000 by default,
        // 62.5 windows); the chunk is then kept only if longer than min_speech.
        if (p < neg && triggered) {
            if (!temp_end) temp_end = pos;
            if (pos - temp_end > min_silence_at_max) prev_end = temp_end;
            if (pos - temp_end < min_silence) continue;
            current.end = temp_end;
            if (current.end - current.start > min_speech) speeches.push_back(current);
            current = {};
            prev_end = next_start = temp_end = 0;
            triggered = false;
        }
    }
    // Speech still running at the end closes at sample_count n.
    if (triggered && n > current.start && n - current.start > min_speech) {
        current.end = n;
        speeches.push_back(current);
    }
    for (std::size_t i = 0; i < speeches.size(); ++i) {
        if (i == 0) speeches[i].start = speeches[i].start > pad ? speeches[i].start - pad : 0;
        if (i + 1 < speeches.size()) {
            const std::size_t gap = speeches[i + 1].start > speeches[i].end ? speeches[i + 1].start - speeches[i].end : 0;
            // Gaps shorter than 2 × pad are split evenly: with pad 6400, an 8000-sample gap gives
            // 4000 to each side; wider gaps give each side a full pad, clamped to 0 and n.
            if (gap < 2 * pad) {
                speeches[i].end += gap / 2;
                speeches[i + 1].start = speeches[i + 1].start > gap / 2 ? speeches[i + 1].start - gap / 2 : 0;
            } else {
                speeches[i].end = std::min(n, speeches[i].end + pad);
                speeches[i + 1].start = speeches[i + 1].start > pad ? speeches[i + 1].start - pad : 0;
            }
        } else {
            speeches[i].end = std::min(n, speeches[i].end + pad);
        }
    }
    return speeches;
}

SpeechTimeline::SpeechTimeline(std::vector<SpeechChunk> chunks, int sample_rate)
    : chunks_(std::move(chunks)), rate_(sample_rate) {
    // Prefix sums of chunk lengths: chunks [1000, 3000) and [5000, 6000) start at 0 and 2000 in
    // the collected audio.
    std::size_t at = 0;
    for (const auto& c : chunks_) {
        collected_starts_.push_back(at);
        at += c.end - c.start;
    }
}

std::vector<float> SpeechTimeline::collect(const std::vector<float>& samples) const {
    std::vector<float> out;
    // Chunk bounds are clamped to the samples given, so a shorter buffer yields a shorter result.
    for (const auto& c : chunks_)
        out.insert(out.end(), samples.begin() + std::ptrdiff_t(std::min(c.start, samples.size())),
                   samples.begin() + std::ptrdiff_t(std::min(c.end, samples.size())));
    return out;
}

double SpeechTimeline::original_time(double seconds, bool is_end) const {
    if (chunks_.empty()) return seconds;
    const double sample = seconds * rate_;
    std::size_t i = 0;
    while (i + 1 < chunks_.size()) {
        const double chunk_end = double(collected_starts_[i] + (chunks_[i].end - chunks_[i].start));
        // A time exactly at a chunk's collected end belongs to that chunk for an end and to the
        // next for a start: at 16 kHz, 0.125 s with the chunks above maps to 0.1875 s as an end
        // and 0.3125 s as a start.
        if (is_end ? sample <= chunk_end : sample < chunk_end) break;
        ++i;
    }
    // Times past the last chunk clamp to its end.
    const double within = std::clamp(sample - double(collected_starts_[i]), 0.0, double(chunks_[i].end - chunks_[i].start));
    return (double(chunks_[i].start) + within) / rate_;
}

}  // namespace corvanta::whisper
