#include "support/tiny_whisper.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "processors/video/whisper/tokenizer.hpp"

namespace corvanta::testing {

namespace {

using whisper::DataType;
using whisper::Tensor;

Tensor float_tensor(std::vector<std::size_t> shape, const std::vector<float>& values, DataType type) {
    Tensor t;
    t.shape = std::move(shape);
    t.type = type;
    if (type == DataType::Float16) {
        t.bytes.resize(values.size() * 2);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::uint16_t h = whisper::float_to_half(values[i]);
            std::memcpy(t.bytes.data() + i * 2, &h, 2);
        }
    } else {
        t.type = DataType::Float32;
        t.bytes.resize(values.size() * 4);
        std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
    }
    return t;
}

Tensor scalar_int16(int value) {
    Tensor t;
    t.type = DataType::Int16;
    const auto v = static_cast<std::int16_t>(value);
    t.bytes.resize(2);
    std::memcpy(t.bytes.data(), &v, 2);
    return t;
}

class Writer {
public:
    Writer(const TinyWhisperSpec& spec) : spec_(spec), random_(spec.seed) {
        type_ = spec.weights == "float16" ? DataType::Float16 : DataType::Float32;
    }

    std::vector<float> random(std::size_t n, float scale) {
        std::normal_distribution<float> dist(0.0f, scale);
        std::vector<float> v(n);
        for (float& x : v) x = dist(random_);
        return v;
    }

    // A matrix: int8 with per-row scales in the int8 variant.
    void matrix(const std::string& name, std::size_t rows, std::size_t cols) {
        const float scale = spec_.weight_scale / std::sqrt(static_cast<float>(cols));
        weights(name, {rows, cols}, random(rows * cols, scale));
    }

    // Weights as they are, or int8 with per-row scales in the int8 variant
    // (as converted models store their linear, convolution and embedding weights).
    void weights(const std::string& name, std::vector<std::size_t> shape, const std::vector<float>& w) {
        if (spec_.weights != "int8") {
            file_.tensors[name] = float_tensor(shape, w, type_);
            return;
        }
        const std::size_t rows = shape[0], cols = w.size() / rows;
        Tensor q;
        q.shape = shape;
        q.type = DataType::Int8;
        q.bytes.resize(rows * cols);
        std::vector<float> scales(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            float top = 1e-8f;
            for (std::size_t c = 0; c < cols; ++c) top = std::max(top, std::fabs(w[r * cols + c]));
            scales[r] = 127.0f / top;
            for (std::size_t c = 0; c < cols; ++c)
                q.bytes[r * cols + c] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(w[r * cols + c] * scales[r])));
        }
        file_.tensors[name] = std::move(q);
        file_.tensors[name + "_scale"] = float_tensor({rows}, scales, DataType::Float32);
    }

    void vector(const std::string& name, std::vector<std::size_t> shape, float scale, float offset = 0.0f) {
        std::size_t n = 1;
        for (auto d : shape) n *= d;
        std::vector<float> v = random(n, scale);
        for (float& x : v) x += offset;
        file_.tensors[name] = float_tensor(std::move(shape), v, type_);
    }

    void linear(const std::string& scope, std::size_t out, std::size_t in) {
        matrix(scope + "/weight", out, in);
        vector(scope + "/bias", {out}, 0.02f);
    }

    void norm(const std::string& scope, std::size_t d) {
        vector(scope + "/gamma", {d}, 0.05f, 1.0f);
        vector(scope + "/beta", {d}, 0.02f);
    }

    // The blocks of the layer at `layer`, in the order their weights are drawn.
    void self_attention(const std::string& layer) {
        const std::size_t D = spec_.d_model;
        norm(layer + "/self_attention/layer_norm", D);
        linear(layer + "/self_attention/linear_0", 3 * D, D);
        linear(layer + "/self_attention/linear_1", D, D);
    }

    void cross_attention(const std::string& layer) {
        const std::size_t D = spec_.d_model;
        norm(layer + "/attention/layer_norm", D);
        linear(layer + "/attention/linear_0", D, D);
        linear(layer + "/attention/linear_1", 2 * D, D);
        linear(layer + "/attention/linear_2", D, D);
    }

    void feed_forward(const std::string& layer) {
        const std::size_t D = spec_.d_model, F = spec_.ffn;
        norm(layer + "/ffn/layer_norm", D);
        linear(layer + "/ffn/linear_0", F, D);
        linear(layer + "/ffn/linear_1", D, F);
    }

    whisper::ModelFile build(int vocab) {
        const std::size_t D = spec_.d_model;
        file_.version = 6;
        file_.spec_name = "WhisperSpec";
        file_.spec_revision = 3;
        const float conv_scale = spec_.weight_scale / std::sqrt(3.0f * spec_.n_mels);
        weights("encoder/conv1/weight", {D, std::size_t(spec_.n_mels), 3}, random(D * spec_.n_mels * 3, conv_scale));
        vector("encoder/conv1/bias", {D}, 0.02f);
        weights("encoder/conv2/weight", {D, D, 3}, random(D * D * 3, spec_.weight_scale / std::sqrt(3.0f * D)));
        vector("encoder/conv2/bias", {D}, 0.02f);
        vector("encoder/position_encodings/encodings", {1500, D}, 0.1f);
        file_.tensors["encoder/num_heads"] = scalar_int16(spec_.heads);
        for (int i = 0; i < spec_.encoder_layers; ++i) {
            const std::string p = "encoder/layer_" + std::to_string(i);
            self_attention(p);
            feed_forward(p);
        }
        norm("encoder/layer_norm", D);
        file_.tensors["decoder/num_heads"] = scalar_int16(spec_.heads);
        weights("decoder/embeddings/weight", {std::size_t(vocab), D}, random(std::size_t(vocab) * D, 0.5f));
        vector("decoder/position_encodings/encodings", {std::size_t(spec_.text_ctx), D}, 0.1f);
        for (int i = 0; i < spec_.decoder_layers; ++i) {
            const std::string p = "decoder/layer_" + std::to_string(i);
            self_attention(p);
            cross_attention(p);
            feed_forward(p);
        }
        norm("decoder/layer_norm", D);
        file_.aliases["decoder/projection/weight"] = "decoder/embeddings/weight";
        if (!spec_.logit_bias.empty()) {
            std::vector<float> bias(vocab, 0.0f);
            for (const auto& [id, value] : spec_.logit_bias) bias.at(id) = value;
            file_.tensors["decoder/projection/bias"] = float_tensor({std::size_t(vocab)}, bias, DataType::Float32);
        }
        return std::move(file_);
    }

private:
    const TinyWhisperSpec& spec_;
    std::mt19937 random_;
    DataType type_;
    whisper::ModelFile file_;
};

}  // namespace

TinyWhisperSpec whisper_base_shapes() {
    TinyWhisperSpec s;
    s.d_model = 512;
    s.encoder_layers = s.decoder_layers = 6;
    s.heads = 8;
    s.ffn = 2048;
    s.text_ctx = 448;
    s.extra_text_tokens = 50001;
    return s;
}

TinyWhisperSpec whisper_small_shapes() {
    TinyWhisperSpec s;
    s.d_model = 768;
    s.encoder_layers = s.decoder_layers = 12;
    s.heads = 12;
    s.ffn = 3072;
    s.text_ctx = 448;
    s.extra_text_tokens = 50001;
    return s;
}

TinyWhisperSpec whisper_medium_shapes() {
    TinyWhisperSpec s = whisper_small_shapes();
    s.d_model = 1024;
    s.encoder_layers = s.decoder_layers = 24;
    s.heads = 16;
    s.ffn = 4096;
    return s;
}

std::vector<std::pair<int, float>> talkative_bias(const TinyWhisperSpec& spec) {
    std::vector<std::pair<int, float>> bias;
    for (int i = 0; i < spec.extra_text_tokens; ++i) bias.emplace_back(256 + i, 6.0f);
    const int eot = 256 + spec.extra_text_tokens;
    bias.emplace_back(eot + 8, -20.0f);  // <|nospeech|>
    return bias;
}

std::vector<std::string> tiny_whisper_vocabulary(const TinyWhisperSpec& spec) {
    std::vector<std::string> tokens;
    for (int b = 0; b < 256; ++b) tokens.push_back(whisper::byte_to_token_char(static_cast<unsigned char>(b)));
    const std::string space = whisper::byte_to_token_char(' ');
    // Words in the byte-level form: " hello", " world", " café" (é is two bytes).
    const std::vector<std::string> words = {space + "hello", space + "world",
                                            space + "caf" + whisper::byte_to_token_char(0xc3) +
                                                whisper::byte_to_token_char(0xa9)};
    for (int i = 0; i < spec.extra_text_tokens; ++i)
        tokens.push_back(i < int(words.size()) ? words[i] : space + "w" + std::to_string(i));
    for (const char* special : {"<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|translate|>",
                                "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
                                "<|notimestamps|>"})
        tokens.emplace_back(special);
    for (int i = 0; i <= 1500; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "<|%.2f|>", i * 0.02);
        tokens.emplace_back(text);
    }
    return tokens;
}

whisper::ModelFile tiny_whisper_model_file(const TinyWhisperSpec& spec) {
    Writer writer(spec);
    return writer.build(static_cast<int>(tiny_whisper_vocabulary(spec).size()));
}

std::string tiny_whisper_config_json(const TinyWhisperSpec& spec) {
    const int eot = 256 + spec.extra_text_tokens;
    nlohmann::json config = {{"suppress_ids", {eot - 1}},
                             {"suppress_ids_begin", {32, eot}},
                             {"lang_ids", {eot + 2, eot + 3}},
                             {"alignment_heads", nlohmann::json::array({nlohmann::json::array({0, 0})})}};
    return config.dump();
}

std::filesystem::path write_tiny_whisper_model(const std::filesystem::path& folder, const TinyWhisperSpec& spec) {
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / "model.bin", std::ios::binary);
        out << whisper::serialize_model_file(tiny_whisper_model_file(spec));
    }
    {
        std::ofstream out(folder / "config.json", std::ios::binary);
        out << tiny_whisper_config_json(spec);
    }
    {
        std::ofstream out(folder / "vocabulary.json", std::ios::binary);
        out << nlohmann::json(tiny_whisper_vocabulary(spec)).dump();
    }
    return folder;
}

}  // namespace corvanta::testing
