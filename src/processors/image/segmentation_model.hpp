// The background-removal front end: salient-object segmentation models in ONNX
// format run on ONNX Runtime's CPU provider, each with the input size,
// normalisation and mask scaling its model family expects. A loaded model may be
// used from several threads at once. Failures throw std::runtime_error with the
// runtime's message; SegmentationRuntimeUnavailable when ONNX Runtime itself
// cannot be used.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vips/vips8>

namespace Ort {
struct Env;
}

namespace corvanta {

// The front end's name in messages.
inline constexpr const char* SEGMENTATION_RUNTIME_NAME = "ONNX Runtime";

class SegmentationRuntimeUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes sure the runtime is usable (API version, environment); throws
// SegmentationRuntimeUnavailable with the reason. Cheap after the first call.
void load_segmentation_runtime();
// The process's one ONNX Runtime environment, for every model run on it; throws
// SegmentationRuntimeUnavailable like load_segmentation_runtime.
Ort::Env& onnx_environment();

enum class MaskScaling {
    min_max,  // (x - min) / (max - min)
    sigmoid,  // 1 / (1 + e^-x)
};

struct SegmentationProfile {
    int width = 320;
    int height = 320;
    std::array<float, 3> mean{0.485f, 0.456f, 0.406f};
    std::array<float, 3> deviation{0.229f, 0.224f, 0.225f};
    MaskScaling scaling = MaskScaling::min_max;
    // Take the input size from the model file when it declares one.
    bool size_from_model = false;
};

// The profile of a catalogue model ("u2net", "u2net_human_seg",
// "isnet-general-use", "birefnet-general-lite"); any other name is a model file
// of the user's, processed like u2net at the model's own input size.
SegmentationProfile segmentation_profile(std::string_view model_name);

class SegmentationModel {
public:
    // Loads the model file into a new session; throws when it is missing or
    // cannot be loaded.
    SegmentationModel(const std::filesystem::path& file, const SegmentationProfile& profile);
    ~SegmentationModel();
    SegmentationModel(const SegmentationModel&) = delete;
    SegmentationModel& operator=(const SegmentationModel&) = delete;

    int input_width() const;
    int input_height() const;

    // A one-band 8-bit mask of the image's size, 255 for the foreground. The image
    // is 8-bit RGB or RGBA (alpha is ignored).
    vips::VImage predict_mask(const vips::VImage& image) const;
    // The RGB channels of the image with the mask as their alpha channel.
    vips::VImage remove_background(const vips::VImage& image) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanta
