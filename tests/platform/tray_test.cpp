#include "platform/tray.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

const std::uint8_t* pixel(const RgbaImage& image, int x, int y) {
    return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(TrayTest, FallbackPictureIsADarkSquareWithAnAmberSquare) {
    const RgbaImage image = tray_icon_image("/no/such/icon.png");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 64);
    int amber = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const auto* p = pixel(image, x, y);
            const bool inner = p[0] == 0xf5 && p[1] == 0x9e && p[2] == 0x0b;
            const bool outer = p[0] == 0x1f && p[1] == 0x29 && p[2] == 0x37;
            ASSERT_TRUE(inner || outer) << x << "," << y;
            EXPECT_EQ(p[3], 0xff);
            amber += inner;
        }
    }
    EXPECT_EQ(amber, 41 * 41);
    EXPECT_EQ(pixel(image, 12, 12)[0], 0xf5);
    EXPECT_EQ(pixel(image, 52, 52)[0], 0xf5);
    EXPECT_EQ(pixel(image, 53, 52)[0], 0x1f);
}

TEST(TrayTest, PngBecomesRgbaAtItsOwnSize) {
    testing::TempDir dir;
    const auto path = dir / "icon.png";
    // 3 x 2, three bands: red left column, blue elsewhere.
    vips::VImage blue = vips::VImage::black(3, 2).new_from_image({0, 0, 255}).cast(VIPS_FORMAT_UCHAR);
    vips::VImage red = vips::VImage::black(1, 2).new_from_image({255, 0, 0}).cast(VIPS_FORMAT_UCHAR);
    blue.insert(red, 0, 0).write_to_file(path.c_str());
    const RgbaImage image = tray_icon_image(path);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(image, 0, 1), pixel(image, 0, 1) + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(pixel(image, 2, 0), pixel(image, 2, 0) + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

TEST(TrayTest, NoTrayServiceHere) {
    EXPECT_FALSE(tray_available());
    EXPECT_FALSE(tray_service_name().empty());
    TrayIconSpec spec{"corvanta", tray_fallback_image(), "Corvanta", {{"Show", [] {}}, {"Exit", [] {}}}};
    EXPECT_THROW(create_tray_icon(spec), std::runtime_error);
}

}  // namespace
}  // namespace corvanta
