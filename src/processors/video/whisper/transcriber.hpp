// The decoding loop over 30-second windows: language detection when none is
// given, timestamp tokens and their rules, beam search at temperature 0 and
// sampling above it with fallback on repetitive or unlikely text, the
// no-speech skip and conditioning on the previous text. Segments come out in
// time order and lie within the audio. Any thread; several at once on one model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events.hpp"
#include "processors/video/whisper/model.hpp"

namespace corvanta::whisper {

struct DecodeOptions {
    std::optional<std::string> language;
    int beam_size = 5;
    int best_of = 5;
    std::vector<double> temperatures = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    double compression_ratio_threshold = 2.4;
    double log_prob_threshold = -1.0;
    double no_speech_threshold = 0.6;
    bool condition_on_previous_text = true;
    // Above this temperature the window's text is not used as context.
    double prompt_reset_on_temperature = 0.5;
    double max_initial_timestamp = 1.0;
    std::uint32_t seed = 0;
    // Checked before each window: once set, transcribe_samples throws
    // "Batch cancelled by user". May be null.
    CancelEventPtr cancel;
};

struct DecodedSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    std::vector<int> tokens;
    double avg_logprob = 0.0;
    double no_speech_prob = 0.0;
    double temperature = 0.0;
    double compression_ratio = 0.0;
    int attempts = 1;  // decoding temperatures tried for the window
};

using DecodedSink = std::function<void(const DecodedSegment&)>;

// The language code with the highest probability for the window's features.
std::string detect_language(const WhisperModel& model, const std::vector<float>& window_features);

// The model's languages with their probabilities for an encoded window (a
// softmax over the language tokens after <|startoftranscript|>), likeliest first.
std::vector<std::pair<std::string, double>> language_probabilities(const WhisperModel& model,
                                                                   const CrossCache& cross);

// One window decoded at temperature 0 with options.beam_size beams, as the
// reference's generate: `prompt` holds an optional <|startofprev|> and previous
// text, then <|startoftranscript|> and the task tokens.
struct WindowResult {
    std::vector<int> tokens;      // generated, timestamps included, end of text not
    double sum_logprob = 0.0;     // the end of text's log probability included
    double score = 0.0;           // sum_logprob over the number of tokens
    double no_speech_prob = 0.0;  // at the <|startoftranscript|> position
};
WindowResult decode_window(const WhisperModel& model, const CrossCache& cross, const std::vector<int>& prompt,
                           const DecodeOptions& options);

// Transcribes 16 kHz samples; returns the language used ("" for a model
// without languages). Throws ModelError for a language the model does not know.
std::string transcribe_samples(const WhisperModel& model, const std::vector<float>& samples,
                               const DecodeOptions& options, const DecodedSink& sink);

// Length of the UTF-8 text over its zlib-compressed length (0 for no text).
double compression_ratio(const std::string& text);

}  // namespace corvanta::whisper
