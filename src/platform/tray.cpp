#include "platform/tray.hpp"

#include "platform/png_pixels.hpp"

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
        return read_png_rgba(png);
    } catch (const std::exception&) {
        return tray_fallback_image();
    }
}

}  // namespace corvanta
