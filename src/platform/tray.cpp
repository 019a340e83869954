#include "platform/tray.hpp"

#include <vips/vips8>

namespace corvanta {

RgbaImage tray_fallback_image() {
    RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inner = x >= 12 && x <= 52 && y >= 12 && y <= 52;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
            p[0] = inner ? 0xf5 : 0x1f;
            p[1] = inner ? 0x9e : 0x29;
            p[2] = inner ? 0x0b : 0x37;
            p[3] = 0xff;
        }
    }
    return image;
}

RgbaImage tray_icon_image(const std::filesystem::path& png) {
    if (png.empty()) return tray_fallback_image();
    try {
        vips::VImage image = vips::VImage::new_from_file(png.string().c_str(),
                                                         vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (image.bands() == 1) image = image.bandjoin(image).bandjoin(image);
        if (image.bands() == 3) image = image.bandjoin_const({255});
        if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        RgbaImage out{image.width(), image.height(), {}};
        out.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
        g_free(memory);
        if (out.width <= 0 || out.height <= 0 || out.pixels.size() != static_cast<std::size_t>(out.width) * out.height * 4) {
            return tray_fallback_image();
        }
        return out;
    } catch (const std::exception&) {
        return tray_fallback_image();
    }
}

}  // namespace corvanta
