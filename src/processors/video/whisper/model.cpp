#include "processors/video/whisper/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "processors/video/whisper/matmul.hpp"
#include "processors/video/whisper/parallel.hpp"
#include "data_files.hpp"
#include "text.hpp"

namespace corvanta::whisper {

namespace {

constexpr float NORM_EPSILON = 1e-5f;
constexpr int MAX_LAYERS = 256;

// Takes tensors out of the parsed file one by one (so their raw bytes are freed
// as soon as they are converted) and checks their shapes.
class Loader {
public:
    Loader(ModelFile& file, const std::string& label, bool int8) : file_(file), label_(label), int8_(int8) {}

    bool has(const std::string& name) const { return file_.find(name) != nullptr; }

    [[noreturn]] void fail(const std::string& what) const {
        throw ModelError("The model " + label_ + " cannot be used: " + what + ".");
    }

    const Tensor& get(const std::string& name) const {
        const Tensor* t = file_.find(name);
        if (!t) fail("the tensor " + name + " is missing");
        return *t;
    }

    const Tensor& get(const std::string& name, const std::vector<std::size_t>& shape) const {
        const Tensor& t = get(name);
        if (t.shape != shape) {
            std::ostringstream got, want;
            for (auto d : t.shape) got << (got.tellp() ? "x" : "") << d;
            for (auto d : shape) want << (want.tellp() ? "x" : "") << d;
            fail("the tensor " + name + " has the shape " + (t.shape.empty() ? "scalar" : got.str()) +
                 " instead of " + want.str());
        }
        return t;
    }

    // The same with its bytes read from the file.
    const Tensor& load(const std::string& name) const {
        get(name);
        return *file_.fetch(name);
    }

    const Tensor& load(const std::string& name, const std::vector<std::size_t>& shape) const {
        get(name, shape);
        return *file_.fetch(name);
    }

    std::vector<float> take(const std::string& name, const std::vector<std::size_t>& shape) {
        const Tensor& t = load(name, shape);
        const Tensor* scale = file_.fetch(name + "_scale");
        const bool integer = t.type == DataType::Int8 || t.type == DataType::Int16 || t.type == DataType::Int32;
        if (integer && !scale) fail("the quantised tensor " + name + " has no scale");
        std::vector<float> values;
        try {
            values = tensor_to_float(t, integer ? scale : nullptr);
        } catch (const ModelError& error) {
            fail(std::string("the tensor ") + name + ": " + error.what());
        }
        for (float v : values)
            if (!std::isfinite(v)) fail("the tensor " + name + " holds values that are not numbers");
        release(name);
        return values;
    }

    // A float16 tensor as its raw halves (nothing is rounded), or nothing for
    // another type; the caller then takes it as float32.
    std::vector<std::uint16_t> take_half(const std::string& name, const std::vector<std::size_t>& shape) {
        if (get(name).type != DataType::Float16 || get(name).shape != shape) return {};
        const Tensor& t = load(name);
        std::vector<std::uint16_t> halves(t.elements());
        std::memcpy(halves.data(), t.bytes.data(), halves.size() * sizeof(std::uint16_t));
        for (std::uint16_t h : halves)
            if ((h & 0x7c00) == 0x7c00) fail("the tensor " + name + " holds values that are not numbers");
        release(name);
        return halves;
    }

    std::vector<float> take_optional(const std::string& name, const std::vector<std::size_t>& shape) {
        return has(name) ? take(name, shape) : std::vector<float>{};
    }

    // A [rows x cols] weight in 8 bits: an int8 tensor with its scales as it
    // is, any other quantized row by row. Float and int8 weights go from the
    // file into the block layout a block of rows at a time, never whole
    // beside their own bytes.
    Int8Matrix take_int8(const std::string& name, int rows, int cols) {
        constexpr int BLOCK = 256;
        const Tensor& t = get(name, {std::size_t(rows), std::size_t(cols)});
        if (t.type == DataType::Float32 || t.type == DataType::Float16 || t.type == DataType::BFloat16) {
            Int8Matrix m = int8_matrix_of_size(rows, cols);
            m.scales.resize(static_cast<std::size_t>(rows));
            std::vector<float> block;
            std::vector<std::int8_t> q;
            for (int r0 = 0; r0 < rows; r0 += BLOCK) {
                const int n = std::min(BLOCK, rows - r0);
                block.resize(std::size_t(n) * cols);
                q.resize(block.size());
                file_.values(t, std::size_t(r0) * cols, block.size(), block.data());
                for (float v : block)
                    if (!std::isfinite(v)) fail("the tensor " + name + " holds values that are not numbers");
                quantize_values(block.data(), n, cols, q.data(), m.scales.data() + r0);
                pack_rows(m, r0, n, q.data());
            }
            release(name);
            return m;
        }
        if (t.type != DataType::Int8) {
            const std::vector<float> w = take(name, t.shape);
            return quantize_rows(w.data(), rows, cols);
        }
        const std::string scale_name = name + "_scale";
        if (!has(scale_name)) fail("the quantised tensor " + name + " has no scale");
        std::vector<float> scales;
        try {
            scales = tensor_to_float(load(scale_name));
        } catch (const ModelError& error) {
            fail("the scale of " + name + ": " + error.what());
        }
        if (scales.size() == 1) scales.assign(std::size_t(rows), scales[0]);
        if (scales.size() != std::size_t(rows))
            fail("the scale of " + name + " has " + std::to_string(scales.size()) + " values for " +
                 std::to_string(rows) + " rows");
        // A scale so small that a row's values are not floats once scaled back
        // is refused as the float32 path refuses the values themselves.
        for (float s : scales)
            if (!(s != 0.0f) || !std::isfinite(s) || !std::isfinite(127.0f / s))
                fail("the tensor " + name + " has a zero or invalid scale");
        Int8Matrix m = int8_matrix_of_size(rows, cols);
        std::vector<std::int8_t> q;
        for (int r0 = 0; r0 < rows; r0 += BLOCK) {
            const int n = std::min(BLOCK, rows - r0);
            q.resize(std::size_t(n) * cols);
            file_.read_bytes(t, std::size_t(r0) * cols, q.size(), q.data());
            pack_rows(m, r0, n, q.data());
        }
        m.scales = std::move(scales);
        release(name);
        release(scale_name);
        return m;
    }

    // The [out x in] weight `name` alone; `half_ok`: a float16 weight stays
    // float16 (for products with few rows).
    Linear weight(const std::string& name, int out, int in, bool half_ok) {
        Linear l;
        l.out = out;
        l.in = in;
        if (int8_) {
            l.int8 = take_int8(name, out, in);
            return l;
        }
        const std::vector<std::size_t> shape{std::size_t(out), std::size_t(in)};
        if (half_ok) l.half = take_half(name, shape);
        if (l.half.empty()) l.weight = take(name, shape);
        return l;
    }

    Linear linear(const std::string& scope, int out, int in, bool half_ok = false) {
        Linear l = weight(scope + "/weight", out, in, half_ok);
        l.bias = take_optional(scope + "/bias", {std::size_t(out)});
        return l;
    }

    Norm norm(const std::string& scope, int d) {
        return {take(scope + "/gamma", {std::size_t(d)}), take(scope + "/beta", {std::size_t(d)})};
    }

    // The blocks of the layer at `layer` ("encoder/layer_0", ...) for width d.
    SelfAttention self_attention(const std::string& layer, int d, bool half_ok) {
        const std::string scope = layer + "/self_attention";
        return {norm(scope + "/layer_norm", d), linear(scope + "/linear_0", 3 * d, d, half_ok),
                linear(scope + "/linear_1", d, d, half_ok)};
    }

    // The keys and values are projected from all encoder frames at once: float32 for the BLAS.
    CrossAttention cross_attention(const std::string& layer, int d) {
        const std::string scope = layer + "/attention";
        return {norm(scope + "/layer_norm", d), linear(scope + "/linear_0", d, d, true),
                linear(scope + "/linear_1", 2 * d, d), linear(scope + "/linear_2", d, d, true)};
    }

    FeedForward feed_forward(const std::string& layer, int d, int ffn, bool half_ok) {
        const std::string scope = layer + "/ffn";
        return {norm(scope + "/layer_norm", d), linear(scope + "/linear_0", ffn, d, half_ok),
                linear(scope + "/linear_1", d, ffn, half_ok)};
    }

private:
    void release(const std::string& name) {
        // Aliases keep their target; only a tensor no alias names is dropped.
        if (auto it = file_.tensors.find(name); it != file_.tensors.end()) {
            for (const auto& [alias, target] : file_.aliases)
                if (target == name) return;
            file_.tensors.erase(it);
        }
    }

    ModelFile& file_;
    const std::string& label_;
    bool int8_;
};

int count_layers(const Loader& loader, const std::string& prefix) {
    int n = 0;
    while (n < MAX_LAYERS && loader.has(prefix + std::to_string(n) + "/self_attention/linear_0/weight")) ++n;
    return n;
}

int head_count(const Loader& loader, const std::string& name, int d_model) {
    const int heads = loader.has(name) ? static_cast<int>(tensor_to_integer(loader.load(name))) : d_model / 64;
    if (heads <= 0 || d_model % heads != 0)
        loader.fail(name + " (" + std::to_string(heads) + ") does not divide the model width " + std::to_string(d_model));
    return heads;
}

// y[rows x out] = x[rows x in] * W^T + b
void apply(const Linear& l, const float* x, int rows, float* y) {
    if (!l.bias.empty() && l.int8.empty()) {
        for (int r = 0; r < rows; ++r) std::memcpy(y + std::size_t(r) * l.out, l.bias.data(), sizeof(float) * l.out);
    }
    const float beta = l.bias.empty() ? 0.0f : 1.0f;
    if (!l.int8.empty())
        int8_linear(rows, x, l.in, l.int8, l.bias.empty() ? nullptr : l.bias.data(), y, l.out);
    else if (!l.half.empty())
        gemm_half(rows, l.out, l.in, 1.0f, x, l.in, l.half.data(), l.in, beta, y, l.out);
    else
        gemm(true, rows, l.out, l.in, 1.0f, x, l.in, l.weight.data(), l.in, beta, y, l.out);
}

void layer_norm(const Norm& n, const float* x, int rows, int d, float* y) {
    parallel_for(std::size_t(rows), 64, [&](std::size_t r) {
        const float* in = x + r * d;
        float* out = y + r * d;
        double mean = 0.0;
        for (int i = 0; i < d; ++i) mean += in[i];
        mean /= d;
        double var = 0.0;
        for (int i = 0; i < d; ++i) var += (in[i] - mean) * (in[i] - mean);
        var /= d;
        const float inv = static_cast<float>(1.0 / std::sqrt(var + NORM_EPSILON));
        const float m = static_cast<float>(mean);
        for (int i = 0; i < d; ++i) out[i] = (in[i] - m) * inv * n.gamma[i] + n.beta[i];
    });
}

void gelu(float* x, std::size_t n) {
    parallel_for(n / 1024 + 1, 16, [&](std::size_t block) {
        const std::size_t begin = block * 1024, end = std::min(n, begin + 1024);
        for (std::size_t i = begin; i < end; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678f));
    });
}

void add_into(std::vector<float>& x, const std::vector<float>& h) {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += h[i];
}

// x += fc2(gelu(fc1(norm(x)))) for `rows` rows; h [rows x d] and mid [rows x ffn] are scratch.
void add_feed_forward(const FeedForward& f, std::vector<float>& x, int rows, int d, std::vector<float>& h,
                      std::vector<float>& mid) {
    layer_norm(f.norm, x.data(), rows, d, h.data());
    apply(f.fc1, h.data(), rows, mid.data());
    gelu(mid.data(), mid.size());
    apply(f.fc2, mid.data(), rows, h.data());
    add_into(x, h);
}

void softmax_row(float* row, int n) { softmax(row, n); }

// A decoder cache holding `tokens` rows of width d. It grows a few tokens at a
// time: doubling would leave up to half of every beam's cache of every layer
// allocated and unused.
void grow_cache(std::vector<float>& cache, int tokens, int d) {
    constexpr int TOKEN_STEP = 16;
    const std::size_t size = std::size_t(tokens) * d;
    if (size > cache.capacity()) cache.reserve(std::size_t((tokens + TOKEN_STEP - 1) / TOKEN_STEP * TOKEN_STEP) * d);
    cache.resize(size);
}

// Where attention finds head h's keys and values: keys either as rows
// (key t at keys + h * head_stride + t * ld) or transposed (element i of key t
// at keys + h * head_stride + i * ld + t); values always as rows.
struct KeysValues {
    const float* keys;
    const float* values;
    int ld;
    std::size_t head_stride;
    bool keys_transposed;
};

// out[rows x d] (head slice) = softmax(Q K^T * scale) V, all heads. Heads and
// blocks of query rows are the pieces of parallel work; a few queries (a
// decoder step) read the keys and values in place.
void attention(const float* q, int ldq, const KeysValues& kv, int rows, int frames, int heads, int head_dim,
               float* out, int ldo) {
    constexpr int QUERY_BLOCK = 64;
    const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));
    const int blocks = (rows + QUERY_BLOCK - 1) / QUERY_BLOCK;
    run_pieces(std::size_t(heads) * blocks, [&](std::size_t piece) {
        const int h = static_cast<int>(piece / blocks);
        const int r0 = static_cast<int>(piece % blocks) * QUERY_BLOCK;
        const int n = std::min(QUERY_BLOCK, rows - r0);
        thread_local std::vector<float> scores;
        scores.resize(std::size_t(n) * frames);
        const float* qh = q + std::size_t(r0) * ldq + h * head_dim;
        const float* keys = kv.keys + h * kv.head_stride;
        gemm_serial(!kv.keys_transposed, n, frames, head_dim, scale, qh, ldq, keys, kv.keys_transposed ? frames : kv.ld,
                    0.0f, scores.data(), frames);
        for (int r = 0; r < n; ++r) softmax_row(scores.data() + std::size_t(r) * frames, frames);
        gemm_serial(false, n, head_dim, frames, 1.0f, scores.data(), frames, kv.values + h * kv.head_stride, kv.ld,
                    0.0f, out + std::size_t(r0) * ldo + h * head_dim, ldo);
    });
}

// 1-D convolution with kernel 3 and padding 1 as a matrix product over the
// unfolded input: in [channels x frames] -> out [frames_out x out_channels].
std::vector<float> conv3(const std::vector<float>& input, int channels, int frames, int stride,
                         const std::vector<float>& weight, const std::vector<float>& bias, int out_channels,
                         bool input_transposed) {
    const int frames_out = (frames + 2 - 3) / stride + 1;
    std::vector<float> columns(std::size_t(frames_out) * channels * 3, 0.0f);
    parallel_for(std::size_t(frames_out), 32, [&](std::size_t t) {
        float* col = columns.data() + t * channels * 3;
        for (int c = 0; c < channels; ++c) {
            for (int k = 0; k < 3; ++k) {
                const int src = static_cast<int>(t) * stride + k - 1;
                if (src < 0 || src >= frames) continue;
                col[c * 3 + k] = input_transposed ? input[std::size_t(src) * channels + c]
                                                  : input[std::size_t(c) * frames + src];
            }
        }
    });
    std::vector<float> out(std::size_t(frames_out) * out_channels);
    for (int t = 0; t < frames_out; ++t)
        std::memcpy(out.data() + std::size_t(t) * out_channels, bias.data(), sizeof(float) * out_channels);
    gemm(true, frames_out, out_channels, channels * 3, 1.0f, columns.data(), channels * 3, weight.data(), channels * 3,
         1.0f, out.data(), out_channels);
    gelu(out.data(), out.size());
    return out;
}

std::vector<int> int_list(const nlohmann::json& json, const char* key, const std::filesystem::path& path) {
    std::vector<int> out;
    if (!json.contains(key) || json[key].is_null()) return out;
    if (!json[key].is_array()) throw ModelError("The model settings " + path.string() + " have a bad " + key + ".");
    for (const auto& v : json[key]) {
        if (!v.is_number_integer()) throw ModelError("The model settings " + path.string() + " have a bad " + key + ".");
        out.push_back(v.get<int>());
    }
    return out;
}

SpecialTokens find_special_tokens(const Tokenizer& tok, const ModelConfig& config, int vocab, const std::string& label) {
    SpecialTokens s;
    auto need = [&](const char* name) {
        auto id = tok.id_of(name);
        if (!id) throw ModelError("The vocabulary of the model " + label + " has no " + name + " token.");
        return *id;
    };
    auto maybe = [&](const char* name) { return tok.id_of(name).value_or(-1); };
    s.eot = need("<|endoftext|>");
    s.sot = need("<|startoftranscript|>");
    s.no_timestamps = need("<|notimestamps|>");
    s.transcribe = maybe("<|transcribe|>");
    s.translate = maybe("<|translate|>");
    s.sot_prev = maybe("<|startofprev|>");
    s.sot_lm = maybe("<|startoflm|>");
    s.no_speech = tok.id_of("<|nospeech|>").value_or(maybe("<|nocaptions|>"));
    s.timestamp_begin = s.no_timestamps + 1;
    if (s.timestamp_begin >= vocab || tok.token(s.timestamp_begin) != "<|0.00|>")
        throw ModelError("The vocabulary of the model " + label + " has no timestamp tokens.");
    s.space = tok.id_of(byte_to_token_char(' ')).value_or(-1);

    auto code_of = [&](int id) -> std::string {
        const std::string& t = tok.token(id);
        if (t.size() < 5 || t.rfind("<|", 0) != 0 || t.substr(t.size() - 2) != "|>") return "";
        return t.substr(2, t.size() - 4);
    };
    std::vector<int> ids = config.lang_ids;
    if (ids.empty() && s.translate > s.sot)
        for (int id = s.sot + 1; id < s.translate; ++id) ids.push_back(id);
    for (int id : ids) {
        if (id < 0 || id >= vocab) throw ModelError("The model settings of " + label + " name a language token outside the vocabulary.");
        const std::string code = code_of(id);
        if (code.empty()) continue;
        s.languages.push_back(id);
        s.language_codes.push_back(code);
    }
    return s;
}

}  // namespace

ModelConfig read_model_config(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw ModelError("The model folder has no readable config.json (" + path.string() + ").");
    const std::string text = read_model_part(path, "model settings file", DATA_FILE_LIMIT);
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw ModelError("The model settings " + path.string() + " are not valid JSON.");
    }
    if (!json.is_object()) throw ModelError("The model settings " + path.string() + " are not a JSON object.");
    ModelConfig config;
    config.suppress_ids = int_list(json, "suppress_ids", path);
    config.suppress_ids_begin = int_list(json, "suppress_ids_begin", path);
    config.lang_ids = int_list(json, "lang_ids", path);
    return config;
}

std::shared_ptr<const WhisperModel> WhisperModel::load(const std::filesystem::path& folder, ComputeType compute) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw ModelError("The speech model folder " + folder.string() + " does not exist.");
    if (!std::filesystem::exists(folder / "model.bin", ec))
        throw ModelError("The speech model folder " + folder.string() + " has no model.bin.");
    ModelConfig config = read_model_config(folder / "config.json");
    Tokenizer tokenizer = Tokenizer::from_folder(folder);
    ModelFile file = open_model_file(folder / "model.bin");
    return build(std::move(file), std::move(config), std::move(tokenizer), folder.string(), compute);
}

std::shared_ptr<const WhisperModel> WhisperModel::build(ModelFile file, ModelConfig config, Tokenizer tokenizer,
                                                        const std::string& label, ComputeType compute) {
    if (file.spec_name != WHISPER_SPEC_NAME) {
        // A damaged header holds bytes, not a name: those are not shown.
        const bool readable = is_valid_utf8(file.spec_name) && !file.spec_name.empty() &&
                              std::none_of(file.spec_name.begin(), file.spec_name.end(), [](char c) {
                                  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                              });
        throw ModelError("The model " + label + " is not a Whisper speech model (" +
                         (readable ? "it is a " + file.spec_name : std::string("its header is damaged")) +
                         ").");
    }
    Loader in(file, label, compute == ComputeType::Int8);
    auto model = std::shared_ptr<WhisperModel>(new WhisperModel());
    model->compute_ = compute;
    Dims& d = model->dims_;

    const Tensor& conv1 = in.get("encoder/conv1/weight");
    if (conv1.shape.size() != 3 || conv1.shape[2] != 3 || conv1.shape[0] == 0 || conv1.shape[1] == 0)
        in.fail("the first convolution has an unexpected shape");
    d.d_model = static_cast<int>(conv1.shape[0]);
    d.n_mels = static_cast<int>(conv1.shape[1]);
    if (d.n_mels != 80 && d.n_mels != 128)
        in.fail("the model expects " + std::to_string(d.n_mels) + " mel bins (80 or 128 are known)");
    const Tensor& embeddings = in.get("decoder/embeddings/weight");
    if (embeddings.shape.size() != 2 || embeddings.shape[1] != std::size_t(d.d_model))
        in.fail("the token embeddings do not match the model width");
    d.vocab = static_cast<int>(embeddings.shape[0]);
    const Tensor& enc_pos = in.get("encoder/position_encodings/encodings");
    const Tensor& dec_pos = in.get("decoder/position_encodings/encodings");
    if (enc_pos.shape.size() != 2 || dec_pos.shape.size() != 2) in.fail("the position tables are not tables");
    d.audio_ctx = static_cast<int>(enc_pos.shape[0]);
    d.text_ctx = static_cast<int>(dec_pos.shape[0]);
    if (d.audio_ctx != 1500) in.fail("the encoder has " + std::to_string(d.audio_ctx) + " positions instead of 1500");
    if (d.text_ctx < 8) in.fail("the decoder has too few positions");
    d.encoder_layers = count_layers(in, "encoder/layer_");
    d.decoder_layers = count_layers(in, "decoder/layer_");
    if (d.encoder_layers == 0 || d.decoder_layers == 0) in.fail("it has no encoder or decoder layers");
    d.encoder_heads = head_count(in, "encoder/num_heads", d.d_model);
    d.decoder_heads = head_count(in, "decoder/num_heads", d.d_model);
    const Tensor& fc1 = in.get("encoder/layer_0/ffn/linear_0/weight");
    if (fc1.shape.size() != 2) in.fail("the feed-forward weights are not matrices");
    d.ffn = static_cast<int>(fc1.shape[0]);

    if (tokenizer.size() != std::size_t(d.vocab))
        throw ModelError("The vocabulary of the model " + label + " has " + std::to_string(tokenizer.size()) +
                         " tokens, but the model has " + std::to_string(d.vocab) + ".");
    for (const auto* list : {&config.suppress_ids, &config.suppress_ids_begin})
        for (int id : *list)
            if (id < 0 || id >= d.vocab)
                throw ModelError("The model settings of " + label + " suppress a token outside the vocabulary.");

    const std::size_t D = d.d_model;
    model->conv1_w_ = in.take("encoder/conv1/weight", {D, std::size_t(d.n_mels), 3});
    model->conv1_b_ = in.take("encoder/conv1/bias", {D});
    model->conv2_w_ = in.take("encoder/conv2/weight", {D, D, 3});
    model->conv2_b_ = in.take("encoder/conv2/bias", {D});
    model->encoder_positions_ = in.take("encoder/position_encodings/encodings", {std::size_t(d.audio_ctx), D});
    for (int i = 0; i < d.encoder_layers; ++i) {
        const std::string p = "encoder/layer_" + std::to_string(i);
        model->encoder_layers_.push_back({in.self_attention(p, d.d_model, false), in.feed_forward(p, d.d_model, d.ffn, false)});
    }
    model->encoder_norm_ = in.norm("encoder/layer_norm", d.d_model);

    for (int i = 0; i < d.decoder_layers; ++i) {
        const std::string p = "decoder/layer_" + std::to_string(i);
        model->decoder_layers_.push_back({in.self_attention(p, d.d_model, true), in.cross_attention(p, d.d_model),
                                          in.feed_forward(p, d.d_model, d.ffn, true)});
    }
    model->decoder_norm_ = in.norm("decoder/layer_norm", d.d_model);
    model->decoder_positions_ = in.take("decoder/position_encodings/encodings", {std::size_t(d.text_ctx), D});
    // The output projection shares the embedding table; a file that stores its
    // own copy must hold the same shape.
    if (in.has("decoder/projection/weight")) {
        const Tensor* proj = file.find("decoder/projection/weight");
        const Tensor* emb = file.find("decoder/embeddings/weight");
        if (proj != emb && proj->shape != emb->shape) in.fail("the output projection does not match the embeddings");
    }
    model->projection_bias_ = in.take_optional("decoder/projection/bias", {std::size_t(d.vocab)});
    model->embeddings_ = in.weight("decoder/embeddings/weight", d.vocab, d.d_model, true);

    model->special_ = find_special_tokens(tokenizer, config, d.vocab, label);
    model->config_ = std::move(config);
    model->tokenizer_ = std::move(tokenizer);
    return model;
}

std::vector<float> WhisperModel::encode(const std::vector<float>& mel) const {
    const Dims& d = dims_;
    const int frames_in = 2 * d.audio_ctx;
    if (mel.size() != std::size_t(d.n_mels) * frames_in)
        throw ModelError("The audio features do not match the model.");
    std::vector<float> x1 = conv3(mel, d.n_mels, frames_in, 1, conv1_w_, conv1_b_, d.d_model, false);
    std::vector<float> x = conv3(x1, d.d_model, frames_in, 2, conv2_w_, conv2_b_, d.d_model, true);
    x1.clear();
    x1.shrink_to_fit();
    const int T = d.audio_ctx, D = d.d_model;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += encoder_positions_[i];

    std::vector<float> h(std::size_t(T) * D), qkv(std::size_t(T) * 3 * D), att(std::size_t(T) * D),
        mid(std::size_t(T) * d.ffn);
    const int head_dim = D / d.encoder_heads;
    for (const EncoderLayer& l : encoder_layers_) {
        layer_norm(l.self.norm, x.data(), T, D, h.data());
        apply(l.self.qkv, h.data(), T, qkv.data());
        attention(qkv.data(), 3 * D, {qkv.data() + D, qkv.data() + 2 * D, 3 * D, std::size_t(head_dim), false}, T, T,
                  d.encoder_heads, head_dim, att.data(), D);
        apply(l.self.out, att.data(), T, h.data());
        add_into(x, h);
        add_feed_forward(l.ffn, x, T, D, h, mid);
    }
    layer_norm(encoder_norm_, x.data(), T, D, h.data());
    // The decoder's products need room for a few rows, not for the window's.
    release_int8_scratch();
    return h;
}

CrossCache WhisperModel::cross_cache(const std::vector<float>& encoded) const {
    const int T = dims_.audio_ctx, D = dims_.d_model;
    const int heads = dims_.decoder_heads, head_dim = D / heads;
    CrossCache cache;
    cache.frames = T;
    std::vector<float> kv(std::size_t(T) * 2 * D);
    for (const DecoderLayer& l : decoder_layers_) {
        apply(l.cross.kv, encoded.data(), T, kv.data());
        // Per head, as the steps read them: the keys transposed [head_dim x
        // frames] (a query meets them as a few-row product), the values as
        // rows [frames x head_dim].
        std::vector<float> k(std::size_t(T) * D), v(std::size_t(T) * D);
        parallel_for(std::size_t(heads), 1, [&](std::size_t h) {
            float* keys = k.data() + h * T * head_dim;
            for (int t = 0; t < T; ++t) {
                const float* from = kv.data() + std::size_t(t) * 2 * D + h * head_dim;
                for (int i = 0; i < head_dim; ++i) keys[std::size_t(i) * T + t] = from[i];
                std::memcpy(v.data() + (h * T + t) * head_dim, from + D, sizeof(float) * head_dim);
            }
        });
        cache.keys.push_back(std::move(k));
        cache.values.push_back(std::move(v));
    }
    return cache;
}

DecoderState WhisperModel::new_state() const {
    DecoderState s;
    s.keys.resize(decoder_layers_.size());
    s.values.resize(decoder_layers_.size());
    return s;
}

std::vector<float> WhisperModel::decode(const std::vector<std::vector<int>>& tokens,
                                        std::vector<DecoderState*>& states, const CrossCache& cross) const {
    if (states.size() != tokens.size()) throw ModelError("The decoder was given as many states as token lists.");
    // The logits after the last token fed to each state.
    std::vector<int> last;
    int rows = 0;
    for (const auto& fed : tokens) {
        if (fed.empty()) throw ModelError("The decoder was fed no token for a sequence.");
        rows += static_cast<int>(fed.size());
        last.push_back(rows - 1);
    }
    return decode_rows(tokens, states, cross, last);
}

std::vector<float> WhisperModel::decode_at(const std::vector<int>& tokens, DecoderState& state,
                                           const CrossCache& cross, const std::vector<int>& positions) const {
    for (int p : positions)
        if (p < 0 || p >= static_cast<int>(tokens.size()))
            throw ModelError("A decoder position outside the fed tokens was asked for.");
    std::vector<DecoderState*> states{&state};
    return decode_rows({tokens}, states, cross, positions);
}

std::vector<float> WhisperModel::decode_rows(const std::vector<std::vector<int>>& tokens,
                                             std::vector<DecoderState*>& states, const CrossCache& cross,
                                             const std::vector<int>& output_rows) const {
    const Dims& d = dims_;
    const int D = d.d_model;
    const int head_dim = D / d.decoder_heads;
    // Rows: every fed token of every state, in order.
    std::vector<int> row_state, row_pos;
    for (std::size_t s = 0; s < tokens.size(); ++s) {
        for (std::size_t i = 0; i < tokens[s].size(); ++i) {
            const int pos = states[s]->length + static_cast<int>(i);
            if (pos >= d.text_ctx) throw ModelError("The decoded text is longer than the model allows.");
            row_state.push_back(static_cast<int>(s));
            row_pos.push_back(pos);
        }
    }
    const int R = static_cast<int>(row_state.size());
    std::vector<float> x(std::size_t(R) * D);
    {
        int r = 0;
        for (std::size_t s = 0; s < tokens.size(); ++s)
            for (int tok : tokens[s]) {
                if (tok < 0 || tok >= d.vocab) throw ModelError("A token outside the vocabulary was fed to the decoder.");
                const float* p = decoder_positions_.data() + std::size_t(row_pos[r]) * D;
                float* out = x.data() + std::size_t(r) * D;
                if (!embeddings_.int8.empty()) {
                    const Int8Matrix& e = embeddings_.int8;
                    const float inverse = 1.0f / e.scales[std::size_t(tok)];
                    for (int i = 0; i < D; ++i) out[i] = static_cast<float>(e.at(tok, i)) * inverse + p[i];
                } else if (!embeddings_.half.empty()) {
                    const std::uint16_t* e = embeddings_.half.data() + std::size_t(tok) * D;
                    for (int i = 0; i < D; ++i) out[i] = half_to_float(e[i]) + p[i];
                } else {
                    const float* e = embeddings_.weight.data() + std::size_t(tok) * D;
                    for (int i = 0; i < D; ++i) out[i] = e[i] + p[i];
                }
                ++r;
            }
    }
    std::vector<float> h(std::size_t(R) * D), qkv(std::size_t(R) * 3 * D), att(std::size_t(R) * D),
        q(std::size_t(R) * D), mid(std::size_t(R) * d.ffn);
    const float scale = 1.0f / std::sqrt(static_cast<float>(head_dim));

    for (std::size_t li = 0; li < decoder_layers_.size(); ++li) {
        const DecoderLayer& l = decoder_layers_[li];
        layer_norm(l.self.norm, x.data(), R, D, h.data());
        apply(l.self.qkv, h.data(), R, qkv.data());
        // Append this call's keys and values to each state's cache.
        for (int r = 0; r < R; ++r) {
            DecoderState& st = *states[row_state[r]];
            auto& keys = st.keys[li];
            auto& values = st.values[li];
            grow_cache(keys, row_pos[r] + 1, D);
            grow_cache(values, row_pos[r] + 1, D);
            std::memcpy(keys.data() + std::size_t(row_pos[r]) * D, qkv.data() + std::size_t(r) * 3 * D + D, sizeof(float) * D);
            std::memcpy(values.data() + std::size_t(row_pos[r]) * D, qkv.data() + std::size_t(r) * 3 * D + 2 * D,
                        sizeof(float) * D);
        }
        parallel_for(std::size_t(R) * d.decoder_heads, 8, [&](std::size_t job) {
            const int r = static_cast<int>(job / d.decoder_heads), hh = static_cast<int>(job % d.decoder_heads);
            const DecoderState& st = *states[row_state[r]];
            const int n = row_pos[r] + 1;
            const float* qr = qkv.data() + std::size_t(r) * 3 * D + hh * head_dim;
            std::vector<float> w(n);
            for (int t = 0; t < n; ++t) {
                const float* kt = st.keys[li].data() + std::size_t(t) * D + hh * head_dim;
                float dot = 0.0f;
                for (int i = 0; i < head_dim; ++i) dot += qr[i] * kt[i];
                w[t] = dot * scale;
            }
            softmax_row(w.data(), n);
            float* o = att.data() + std::size_t(r) * D + hh * head_dim;
            std::fill(o, o + head_dim, 0.0f);
            for (int t = 0; t < n; ++t) {
                const float* vt = st.values[li].data() + std::size_t(t) * D + hh * head_dim;
                for (int i = 0; i < head_dim; ++i) o[i] += w[t] * vt[i];
            }
        });
        apply(l.self.out, att.data(), R, h.data());
        add_into(x, h);

        layer_norm(l.cross.norm, x.data(), R, D, h.data());
        apply(l.cross.q, h.data(), R, q.data());
        attention(q.data(), D,
                  {cross.keys[li].data(), cross.values[li].data(), head_dim, std::size_t(cross.frames) * head_dim, true},
                  R, cross.frames, d.decoder_heads, head_dim, att.data(), D);
        apply(l.cross.out, att.data(), R, h.data());
        add_into(x, h);

        add_feed_forward(l.ffn, x, R, D, h, mid);
    }
    for (std::size_t s = 0; s < tokens.size(); ++s) states[s]->length += static_cast<int>(tokens[s].size());

    // Logits of the asked rows.
    const int S = static_cast<int>(output_rows.size());
    std::vector<float> last(std::size_t(S) * D);
    for (int s = 0; s < S; ++s)
        layer_norm(decoder_norm_, x.data() + std::size_t(output_rows[s]) * D, 1, D, last.data() + std::size_t(s) * D);
    std::vector<float> logits(std::size_t(S) * d.vocab);
    apply(embeddings_, last.data(), S, logits.data());
    if (!projection_bias_.empty())
        for (int s = 0; s < S; ++s)
            for (int v = 0; v < d.vocab; ++v) logits[std::size_t(s) * d.vocab + v] += projection_bias_[v];
    return logits;
}

}  // namespace corvanta::whisper
