// Background removal with segmentation models on ONNX Runtime, and the model
// store of those models. Any thread; the session cache is guarded.
// Failures throw std::runtime_error with a message for the user.
#pragma once

#include <vips/vips8>

#include "models.hpp"

namespace corvanta {

// The image with its background removed (or filled with the settings' colour), RGBA.
vips::VImage remove_background(const vips::VImage& image, const BatchSettings& settings);

}  // namespace corvanta
