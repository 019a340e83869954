// Whisper model folders written by tests and the benchmark: the real tensor
// names, shapes and element types with random weights, a byte-level vocabulary
// with the special and timestamp tokens, and config.json. Small sizes give a
// model that runs in milliseconds; the real sizes give the real amount of work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "processors/video/whisper/model_file.hpp"

namespace corvanta::testing {

struct TinyWhisperSpec {
    int d_model = 32;
    int encoder_layers = 1;
    int decoder_layers = 1;
    int heads = 2;
    int ffn = 64;
    int n_mels = 80;
    int text_ctx = 64;
    // Plain text tokens beyond the 256 single bytes ("real" vocabularies: 50001).
    int extra_text_tokens = 8;
    // "float32", "float16" or "int8" (int8 weights with per-row float32 scales).
    std::string weights = "float32";
    std::uint32_t seed = 1;
    float weight_scale = 0.2f;
    // Output-projection biases by token id (makes a random model favour tokens).
    std::vector<std::pair<int, float>> logit_bias;
};

// Biases that make a tiny model say its words: plain words up, no-speech down.
std::vector<std::pair<int, float>> talkative_bias(const TinyWhisperSpec& spec);

// The shapes of the catalogue's "base", "small" and "medium" models.
TinyWhisperSpec whisper_base_shapes();
TinyWhisperSpec whisper_small_shapes();
TinyWhisperSpec whisper_medium_shapes();

// Token texts: 256 byte tokens, a few words (one with a multi-byte letter), then
// the special tokens, two languages (en, de) and the 1501 timestamps.
std::vector<std::string> tiny_whisper_vocabulary(const TinyWhisperSpec& spec);
whisper::ModelFile tiny_whisper_model_file(const TinyWhisperSpec& spec);
std::string tiny_whisper_config_json(const TinyWhisperSpec& spec);

// Writes model.bin, config.json and vocabulary.json into the folder (created).
std::filesystem::path write_tiny_whisper_model(const std::filesystem::path& folder,
                                               const TinyWhisperSpec& spec = {});

}  // namespace corvanta::testing
