// A loaded Whisper model: sizes, float32 weights, the special tokens and the
// decoding settings of the model folder (config.json), plus the encoder and the
// decoder step. Loading checks every tensor's presence and shape against the
// sizes the convolution and embedding tensors imply, and refuses a folder whose
// files are missing or of another kind with a ModelError. Immutable after
// loading; encode and decode calls from several threads at once are safe (each
// caller owns its DecoderState).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "processors/video/whisper/int8_matmul.hpp"
#include "processors/video/whisper/model_file.hpp"
#include "processors/video/whisper/tokenizer.hpp"

namespace corvanta::whisper {

struct Dims {
    int n_mels = 80;
    int d_model = 0;
    int encoder_layers = 0;
    int decoder_layers = 0;
    int encoder_heads = 0;
    int decoder_heads = 0;
    int ffn = 0;
    int vocab = 0;
    int audio_ctx = 0;  // encoder positions (1500 for 30 s)
    int text_ctx = 0;   // decoder positions (448)
};

// How the products are computed: "int8" holds every linear weight and the token
// table in 8 bits with a scale per row and multiplies in integers (everything
// else stays float32); "float32" widens 8-bit and float16 folders to float32.
enum class ComputeType { Int8, Float32 };

struct Linear {
    std::vector<float> weight;  // [out x in], row-major; empty when `half` or `int8` holds it
    std::vector<std::uint16_t> half;  // the same as float16, as the file stores it
    Int8Matrix int8;            // the same in 8 bits (compute type int8)
    std::vector<float> bias;    // [out] or empty
    int out = 0;
    int in = 0;
};

struct Norm {
    std::vector<float> gamma, beta;
};

// The blocks of a layer, each behind its own layer norm.
struct SelfAttention {
    Norm norm;
    Linear qkv, out;  // queries, keys and values in one projection
};

struct CrossAttention {
    Norm norm;
    Linear q, kv, out;  // keys and values of the encoder output in one projection
};

struct FeedForward {
    Norm norm;
    Linear fc1, fc2;
};

struct EncoderLayer {
    SelfAttention self;
    FeedForward ffn;
};

struct DecoderLayer {
    SelfAttention self;
    CrossAttention cross;
    FeedForward ffn;
};

struct SpecialTokens {
    int eot = -1;
    int sot = -1;
    int sot_prev = -1;
    int sot_lm = -1;
    int transcribe = -1;
    int translate = -1;
    int no_speech = -1;
    int no_timestamps = -1;
    int timestamp_begin = -1;
    int space = -1;  // the single blank, suppressed at the start
    std::vector<int> languages;
    std::vector<std::string> language_codes;  // parallel to languages
};

struct ModelConfig {
    std::vector<int> suppress_ids;
    std::vector<int> suppress_ids_begin;
    std::vector<int> lang_ids;
};

// Per-sequence decoder cache: keys and values of every step for every layer.
struct DecoderState {
    int length = 0;
    std::vector<std::vector<float>> keys, values;  // [layer][length x d_model]
};

// Keys and values of the encoder output for every decoder layer, shared by all
// sequences decoded against one window.
struct CrossCache {
    int frames = 0;
    // [layer][heads x head_dim x frames] (keys) and [layer][heads x frames x head_dim] (values)
    std::vector<std::vector<float>> keys, values;
};

class WhisperModel {
public:
    // Loads and checks a model folder. Throws ModelError.
    static std::shared_ptr<const WhisperModel> load(const std::filesystem::path& folder,
                                                    ComputeType compute = ComputeType::Float32);
    // Builds from a parsed file, config and vocabulary (the folder loader's core).
    static std::shared_ptr<const WhisperModel> build(ModelFile file, ModelConfig config, Tokenizer tokenizer,
                                                     const std::string& label,
                                                     ComputeType compute = ComputeType::Float32);

    const Dims& dims() const { return dims_; }
    const SpecialTokens& tokens() const { return special_; }
    const ModelConfig& config() const { return config_; }
    const Tokenizer& tokenizer() const { return tokenizer_; }
    bool multilingual() const { return !special_.languages.empty(); }
    ComputeType compute_type() const { return compute_; }

    // mel: [n_mels x frames] with frames = 2 * audio_ctx; returns [audio_ctx x d_model].
    std::vector<float> encode(const std::vector<float>& mel) const;
    CrossCache cross_cache(const std::vector<float>& encoded) const;
    // Feeds `tokens` (one per state, appended after what each state holds) and
    // returns the logits after the last token fed to each: [states x vocab].
    // States may hold different lengths and be fed several tokens at once.
    std::vector<float> decode(const std::vector<std::vector<int>>& tokens, std::vector<DecoderState*>& states,
                              const CrossCache& cross) const;
    // Feeds one state's tokens and returns the logits after each token whose
    // index in `tokens` is listed in `positions`: [positions x vocab].
    std::vector<float> decode_at(const std::vector<int>& tokens, DecoderState& state, const CrossCache& cross,
                                 const std::vector<int>& positions) const;
    DecoderState new_state() const;

private:
    // The decoder over every fed token; returns the logits after the fed rows
    // listed in `output_rows` (rows count the tokens of all states in order).
    std::vector<float> decode_rows(const std::vector<std::vector<int>>& tokens, std::vector<DecoderState*>& states,
                                   const CrossCache& cross, const std::vector<int>& output_rows) const;

    Dims dims_;
    ComputeType compute_ = ComputeType::Float32;
    std::vector<float> conv1_w_, conv1_b_, conv2_w_, conv2_b_;  // [out x in x 3]
    std::vector<float> encoder_positions_;
    std::vector<EncoderLayer> encoder_layers_;
    Norm encoder_norm_;
    Linear embeddings_;  // [vocab x d], no bias: the token table and the output projection
    std::vector<float> decoder_positions_;
    std::vector<DecoderLayer> decoder_layers_;
    Norm decoder_norm_;
    std::vector<float> projection_bias_;
    SpecialTokens special_;
    ModelConfig config_;
    Tokenizer tokenizer_{std::vector<std::string>{}};
};

ModelConfig read_model_config(const std::filesystem::path& path);

}  // namespace corvanta::whisper
