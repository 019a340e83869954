// The program's own icons read from PNG files into RGBA pixels, without the
// image engine, so that they are ready before the engine has loaded. Any
// thread; throws std::runtime_error naming the file when it cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace corvanta {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
};

RgbaImage read_png_rgba(const std::filesystem::path& file);

}  // namespace corvanta
