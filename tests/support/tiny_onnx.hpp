// Tiny ONNX segmentation models written byte by byte for tests: input "input.1"
// of 1 x 3 x size x size, first output "mask" of 1 x 1 x size x size = a 1x1
// convolution (weights per colour channel plus a bias), second output its negation
// (so a reader that takes the wrong output sees an inverted mask).
#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace corvanta::testing {

std::string tiny_segmentation_model(int size, const std::array<float, 3>& weights, float bias = 0.0f);
// Writes the model to the path (parents created) and returns the path.
std::filesystem::path write_tiny_segmentation_model(const std::filesystem::path& path, int size,
                                                    const std::array<float, 3>& weights, float bias = 0.0f);

// A voice-activity model with the inputs and outputs of the real one ("input"
// 1 x 576 samples, "state" 2 x 1 x 128, "sr"; "output" 1 x 1, "stateN"): the
// probability is sigmoid(gain * mean square of the samples - offset).
std::string tiny_vad_model(float gain = 100.0f, float offset = 5.0f);

// Weights that make the mask follow the red or the blue channel.
inline constexpr std::array<float, 3> SELECT_RED{1.0f, 0.0f, 0.0f};
inline constexpr std::array<float, 3> SELECT_BLUE{0.0f, 0.0f, 1.0f};

}  // namespace corvanta::testing
