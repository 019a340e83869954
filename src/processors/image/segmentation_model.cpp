#include "processors/image/segmentation_model.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "data_files.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

constexpr std::array<float, 3> IMAGENET_MEAN{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> IMAGENET_DEVIATION{0.229f, 0.224f, 0.225f};

// The process's one runtime environment. It is never destroyed: sessions held by
// caches may outlive every other static object.
Ort::Env* g_env = nullptr;
std::string g_env_error;

Ort::Env& _environment() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (OrtGetApiBase()->GetApi(ORT_API_VERSION) == nullptr) {
            g_env_error = std::string("the installed library (") + OrtGetApiBase()->GetVersionString() +
                          ") does not offer API version " + std::to_string(ORT_API_VERSION);
            return;
        }
        try {
            g_env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "corvanta");
        } catch (const std::exception& e) {
            g_env_error = e.what();
        }
    });
    if (g_env == nullptr) throw SegmentationRuntimeUnavailable(g_env_error);
    return *g_env;
}

// Resamples to exactly width x height with Lanczos.
vips::VImage _resize_to(const vips::VImage& image, int width, int height) {
    if (image.width() == width && image.height() == height) return image;
    const double hscale = static_cast<double>(width) / image.width();
    const double vscale = static_cast<double>(height) / image.height();
    vips::VImage out = image.resize(
        hscale, vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (out.width() != width || out.height() != height) {
        // Rounding of the scale can leave one pixel too many or too few.
        out = out.crop(0, 0, std::min(out.width(), width), std::min(out.height(), height))
                  .embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

// The first three bands as 8-bit sRGB.
vips::VImage _rgb8(const vips::VImage& image) {
    vips::VImage rgb = image;
    if (rgb.bands() < 3) rgb = rgb.colourspace(VIPS_INTERPRETATION_sRGB);
    if (rgb.bands() > 3) rgb = rgb.extract_band(0, vips::VImage::option()->set("n", 3));
    if (rgb.format() != VIPS_FORMAT_UCHAR) rgb = rgb.cast(VIPS_FORMAT_UCHAR);
    return rgb;
}

}  // namespace

void load_segmentation_runtime() { (void)_environment(); }

Ort::Env& onnx_environment() { return _environment(); }

SegmentationProfile segmentation_profile(std::string_view model_name) {
    SegmentationProfile profile;
    if (model_name == "u2net" || model_name == "u2net_human_seg") return profile;
    if (model_name == "isnet-general-use") {
        profile.width = profile.height = 1024;
        profile.mean = {0.5f, 0.5f, 0.5f};
        profile.deviation = {1.0f, 1.0f, 1.0f};
        return profile;
    }
    if (model_name == "birefnet-general-lite") {
        profile.width = profile.height = 1024;
        profile.mean = IMAGENET_MEAN;
        profile.deviation = IMAGENET_DEVIATION;
        profile.scaling = MaskScaling::sigmoid;
        return profile;
    }
    profile.size_from_model = true;
    return profile;
}

struct SegmentationModel::Impl {
    SegmentationProfile profile;
    Ort::Session session{nullptr};
    std::string input_name;
    std::string output_name;
};

SegmentationModel::SegmentationModel(const fs::path& file, const SegmentationProfile& profile)
    : impl_(std::make_unique<Impl>()) {
    Ort::Env& env = _environment();
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) throw std::runtime_error("Model file not found: " + file.string());
    if (!fs::is_regular_file(status)) {
        throw std::runtime_error("The model file " + file.string() + " cannot be read: it is " +
                                 non_regular_kind(status.type()) + ", not a file.");
    }

    impl_->profile = profile;
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        impl_->session = Ort::Session(env, file.c_str(), options);

        Ort::AllocatorWithDefaultOptions allocator;
        if (impl_->session.GetInputCount() < 1 || impl_->session.GetOutputCount() < 1) {
            throw std::runtime_error("The model has no input or no output: " + file.string());
        }
        impl_->input_name = impl_->session.GetInputNameAllocated(0, allocator).get();
        impl_->output_name = impl_->session.GetOutputNameAllocated(0, allocator).get();

        const Ort::TypeInfo type = impl_->session.GetInputTypeInfo(0);
        const auto tensor = type.GetTensorTypeAndShapeInfo();
        if (tensor.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            throw std::runtime_error("The model's input is not a float tensor: " + file.string());
        }
        const std::vector<int64_t> shape = tensor.GetShape();
        if (shape.size() != 4 || (shape[1] > 0 && shape[1] != 3)) {
            throw std::runtime_error("The model does not take an image of three channels: " + file.string());
        }
        if (profile.size_from_model && shape[2] > 0 && shape[3] > 0) {
            impl_->profile.height = static_cast<int>(shape[2]);
            impl_->profile.width = static_cast<int>(shape[3]);
        }
    } catch (const Ort::Exception& e) {
        throw std::runtime_error(e.what());
    }
}

SegmentationModel::~SegmentationModel() = default;

int SegmentationModel::input_width() const { return impl_->profile.width; }
int SegmentationModel::input_height() const { return impl_->profile.height; }

vips::VImage SegmentationModel::predict_mask(const vips::VImage& image) const {
    const SegmentationProfile& p = impl_->profile;
    const vips::VImage small = _resize_to(_rgb8(image), p.width, p.height).copy_memory();
    const auto* pixels = static_cast<const std::uint8_t*>(small.data());

    const std::size_t plane = static_cast<std::size_t>(p.width) * p.height;
    std::vector<float> input(plane * 3);
    for (std::size_t i = 0; i < plane; ++i) {
        for (int c = 0; c < 3; ++c) {
            input[c * plane + i] = (pixels[i * 3 + c] / 255.0f - p.mean[c]) / p.deviation[c];
        }
    }

    std::vector<float> values;
    int mask_width = 0;
    int mask_height = 0;
    try {
        const std::array<int64_t, 4> shape{1, 3, p.height, p.width};
        const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::Value tensor =
            Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
        const char* input_names[] = {impl_->input_name.c_str()};
        const char* output_names[] = {impl_->output_name.c_str()};
        std::vector<Ort::Value> outputs =
            impl_->session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
        if (outputs.empty() || !outputs[0].IsTensor()) throw std::runtime_error("The model gave no mask");

        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            throw std::runtime_error("The model's mask is not a float tensor");
        }
        const std::vector<int64_t> out_shape = info.GetShape();
        if (out_shape.size() < 2) throw std::runtime_error("The model's mask has no height and width");
        mask_height = static_cast<int>(out_shape[out_shape.size() - 2]);
        mask_width = static_cast<int>(out_shape[out_shape.size() - 1]);
        const std::size_t count =
            static_cast<std::size_t>(mask_width) * static_cast<std::size_t>(mask_height);
        if (mask_width <= 0 || mask_height <= 0 || info.GetElementCount() < count) {
            throw std::runtime_error("The model's mask has an unexpected shape");
        }
        // The first plane is the mask (channel 0 of the first output).
        const float* data = outputs[0].GetTensorData<float>();
        values.assign(data, data + count);
    } catch (const Ort::Exception& e) {
        throw std::runtime_error(e.what());
    }

    std::vector<std::uint8_t> mask(values.size());
    if (p.scaling == MaskScaling::sigmoid) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = 1.0 / (1.0 + std::exp(-static_cast<double>(values[i])));
            mask[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    } else {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        const double low = *lo;
        const double range = static_cast<double>(*hi) - low;
        // A flat output carries no subject: it becomes an empty mask.
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = range > 0 ? (values[i] - low) / range : 0.0;
            mask[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    }

    VipsImage* raw = vips_image_new_from_memory_copy(mask.data(), mask.size(), mask_width, mask_height, 1,
                                                     VIPS_FORMAT_UCHAR);
    if (raw == nullptr) throw vips::VError();
    const vips::VImage small_mask(raw);
    return _resize_to(small_mask, image.width(), image.height());
}

vips::VImage SegmentationModel::remove_background(const vips::VImage& image) const {
    const vips::VImage rgb = _rgb8(image);
    return rgb.bandjoin(predict_mask(image))
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace corvanta
