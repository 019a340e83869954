#include "support/image_fixtures.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvanta::testing {

using vips::VImage;

namespace {
VImage as_srgb(const VImage& image) {
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}
}  // namespace

VImage gradient_rgb(int width, int height) {
    const VImage xy = VImage::xyz(width, height);
    const VImage red = xy[0] % 256;
    const VImage green = xy[1] % 256;
    const VImage blue = red * 0 + 128;
    return as_srgb(VImage::bandjoin(std::vector<VImage>{red, green, blue})).copy_memory();
}

VImage noise_rgb(int width, int height, int seed, int bands) {
    std::vector<VImage> channels;
    for (int b = 0; b < 3; ++b) {
        channels.push_back(VImage::gaussnoise(
            width, height,
            VImage::option()->set("sigma", 60.0)->set("mean", 128.0)->set("seed", seed * 7 + b)));
    }
    VImage out = VImage::bandjoin(channels);
    if (bands == 4) out = out.bandjoin_const({255});
    return as_srgb(out).copy_memory();
}

VImage solid_image(int width, int height, const std::vector<double>& pixel) {
    VImage base =
        VImage::black(width, height, VImage::option()->set("bands", static_cast<int>(pixel.size())));
    return as_srgb(base + pixel).copy_memory();
}

VImage image_from_pixels(int width, int height, int bands, const std::vector<unsigned char>& values) {
    if (values.size() != static_cast<std::size_t>(width) * height * bands)
        throw std::invalid_argument("pixel count");
    VipsImage* raw = vips_image_new_from_memory_copy(values.data(), values.size(), width, height, bands,
                                                     VIPS_FORMAT_UCHAR);
    if (!raw) throw vips::VError();
    return as_srgb(VImage(raw));
}

std::filesystem::path save_fixture(const VImage& image, const std::filesystem::path& path,
                                   vips::VOption* options) {
    std::filesystem::create_directories(path.parent_path());
    image.write_to_file(path.c_str(), options);
    return path;
}

ImageProbe probe_image(const std::filesystem::path& path) {
    const VImage image = VImage::new_from_file(path.c_str());
    ImageProbe probe;
    probe.width = image.width();
    probe.height = image.height();
    probe.bands = image.bands();
    if (image.get_typeof("vips-loader")) probe.loader = image.get_string("vips-loader");
    return probe;
}

VImage decode(const std::filesystem::path& path) { return VImage::new_from_file(path.c_str()).copy_memory(); }

std::vector<double> pixel(const VImage& image, int x, int y) { return image.getpoint(x, y); }

Box bounding_box(const VImage& image, int band, double threshold) {
    const VImage mem = image[band].cast(VIPS_FORMAT_DOUBLE).copy_memory();
    const auto* data = static_cast<const double*>(mem.data());
    Box box{mem.width(), mem.height(), -1, -1};
    for (int y = 0; y < mem.height(); ++y) {
        for (int x = 0; x < mem.width(); ++x) {
            if (data[static_cast<std::size_t>(y) * mem.width() + x] > threshold) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
        }
    }
    if (box.x1 < 0) box = Box{};
    return box;
}

}  // namespace corvanta::testing
