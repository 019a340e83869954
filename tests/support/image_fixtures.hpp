// Images drawn for the image tests (gradients, noise, solid colours) and probes of
// written files. Test threads only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>
#include <vips/vips8>

namespace corvanta::testing {

// 8-bit sRGB: red = x mod 256, green = y mod 256, blue = 128.
vips::VImage gradient_rgb(int width, int height);
// 8-bit sRGB noise (seeded), hard to compress, with 3 or 4 bands (alpha 255).
vips::VImage noise_rgb(int width, int height, int seed = 1, int bands = 3);
// An 8-bit sRGB image of one colour; the pixel's length gives the band count.
vips::VImage solid_image(int width, int height, const std::vector<double>& pixel);
// An 8-bit sRGB image from explicit pixel values, row by row.
vips::VImage image_from_pixels(int width, int height, int bands, const std::vector<unsigned char>& values);

// Writes an image by the path's extension and returns the path.
std::filesystem::path save_fixture(const vips::VImage& image, const std::filesystem::path& path,
                                   vips::VOption* options = nullptr);

struct ImageProbe {
    int width = 0;
    int height = 0;
    int bands = 0;
    std::string loader;  // e.g. "jpegload", "pngload", "heifload"
};
ImageProbe probe_image(const std::filesystem::path& path);
// A decoded file fully in memory.
vips::VImage decode(const std::filesystem::path& path);
std::vector<double> pixel(const vips::VImage& image, int x, int y);

// The smallest box (x0, y0, x1, y1 inclusive) where band `band` exceeds `threshold`;
// x1 = -1 when there is none.
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};
Box bounding_box(const vips::VImage& image, int band, double threshold = 0);

}  // namespace corvanta::testing
