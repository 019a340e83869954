#include "support/tiny_onnx.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace corvanta::testing {

namespace {

// Protocol-buffer wire format: varints (type 0) and length-delimited fields (type 2).
void _varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void _int_field(std::string& out, int field, std::int64_t value) {
    _varint(out, static_cast<std::uint64_t>(field) << 3);
    _varint(out, static_cast<std::uint64_t>(value));
}

void _bytes_field(std::string& out, int field, std::string_view bytes) {
    _varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    _varint(out, bytes.size());
    out.append(bytes);
}

constexpr int FLOAT = 1;  // TensorProto.DataType

// ValueInfoProto of a tensor (float unless told).
std::string _value_info(std::string_view name, const std::vector<std::int64_t>& dims, int elem_type = FLOAT) {
    std::string shape;
    for (const auto d : dims) {
        std::string dim;
        _int_field(dim, 1, d);  // dim_value
        _bytes_field(shape, 1, dim);
    }
    std::string tensor;
    _int_field(tensor, 1, elem_type);
    _bytes_field(tensor, 2, shape);
    std::string type;
    _bytes_field(type, 1, tensor);  // tensor_type
    std::string info;
    _bytes_field(info, 1, name);
    _bytes_field(info, 2, type);
    return info;
}

// TensorProto with raw little-endian floats.
std::string _initializer(std::string_view name, const std::vector<std::int64_t>& dims,
                         const std::vector<float>& values) {
    std::string tensor;
    for (const auto d : dims) _int_field(tensor, 1, d);
    _int_field(tensor, 2, FLOAT);
    _bytes_field(tensor, 8, name);
    std::string raw(values.size() * sizeof(float), '\0');
    std::memcpy(raw.data(), values.data(), raw.size());
    _bytes_field(tensor, 9, raw);
    return tensor;
}

std::string _node(const std::vector<std::string_view>& inputs, std::string_view output, std::string_view name,
                  std::string_view op) {
    std::string node;
    for (const auto in : inputs) _bytes_field(node, 1, in);
    _bytes_field(node, 2, output);
    _bytes_field(node, 3, name);
    _bytes_field(node, 4, op);
    return node;
}

// ModelProto around a graph, at opset 13.
std::string _model(std::string_view graph) {
    std::string opset;
    _bytes_field(opset, 1, "");
    _int_field(opset, 2, 13);

    std::string model;
    _int_field(model, 1, 7);  // ir_version
    _bytes_field(model, 2, "corvanta-tests");
    _bytes_field(model, 7, graph);
    _bytes_field(model, 8, opset);
    return model;
}

}  // namespace

std::string tiny_segmentation_model(int size, const std::array<float, 3>& weights, float bias) {
    std::string graph;
    _bytes_field(graph, 1, _node({"input.1", "W", "B"}, "mask", "conv", "Conv"));
    _bytes_field(graph, 1, _node({"mask"}, "inverse", "neg", "Neg"));
    _bytes_field(graph, 2, "tiny_segmentation");
    _bytes_field(graph, 5, _initializer("W", {1, 3, 1, 1}, {weights[0], weights[1], weights[2]}));
    _bytes_field(graph, 5, _initializer("B", {1}, {bias}));
    _bytes_field(graph, 11, _value_info("input.1", {1, 3, size, size}));
    _bytes_field(graph, 12, _value_info("mask", {1, 1, size, size}));
    _bytes_field(graph, 12, _value_info("inverse", {1, 1, size, size}));

    return _model(graph);
}

std::string tiny_vad_model(float gain, float offset) {
    constexpr int INT64 = 7;
    constexpr int SAMPLES = 576;
    std::string graph;
    _bytes_field(graph, 1, _node({"input", "input"}, "squares", "square", "Mul"));
    _bytes_field(graph, 1, _node({"squares", "M"}, "power", "mean", "MatMul"));
    _bytes_field(graph, 1, _node({"power", "G"}, "scaled", "gain", "Mul"));
    _bytes_field(graph, 1, _node({"scaled", "O"}, "logit", "offset", "Sub"));
    _bytes_field(graph, 1, _node({"logit"}, "output", "sigmoid", "Sigmoid"));
    _bytes_field(graph, 1, _node({"state"}, "stateN", "keep", "Identity"));
    _bytes_field(graph, 2, "tiny_vad");
    _bytes_field(graph, 5, _initializer("M", {SAMPLES, 1}, std::vector<float>(SAMPLES, 1.0f / SAMPLES)));
    _bytes_field(graph, 5, _initializer("G", {1}, {gain}));
    _bytes_field(graph, 5, _initializer("O", {1}, {offset}));
    _bytes_field(graph, 11, _value_info("input", {1, SAMPLES}));
    _bytes_field(graph, 11, _value_info("state", {2, 1, 128}));
    _bytes_field(graph, 11, _value_info("sr", {}, INT64));
    _bytes_field(graph, 12, _value_info("output", {1, 1}));
    _bytes_field(graph, 12, _value_info("stateN", {2, 1, 128}));

    return _model(graph);
}

std::filesystem::path write_tiny_segmentation_model(const std::filesystem::path& path, int size,
                                                    const std::array<float, 3>& weights, float bias) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = tiny_segmentation_model(size, weights, bias);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace corvanta::testing
