// The icon reader against the image library's own decoding of the same files.
#include "platform/png_pixels.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fstream>

#include "app_folders.hpp"
#include "support/temp_dir.hpp"

namespace corvanta {
namespace {

// A gradient with a hole in its alpha, so that every channel varies.
vips::VImage gradient(int bands) {
    // xyz gives a two-band image holding each pixel's x and y. The scale factors keep every band
    // within 8 bits: x reaches 22 and y 16, so r peaks at 242, g at 240 and b at (22 + 16) * 6 =
    // 228.
    vips::VImage x = vips::VImage::xyz(23, 17);
    vips::VImage r = x[0] * 11, g = x[1] * 15, b = (x[0] + x[1]) * 6;
    vips::VImage a = (x[0] - 11) * (x[0] - 11) + (x[1] - 8) * (x[1] - 8);
    // Alpha is the squared distance from (11, 8). Beyond 20 it is opaque, and inside it is scaled
    // by 12, reaching at most 240, so a see-through hole sits near the centre.
    a = (a > 20).ifthenelse(255, a * 12);
    vips::VImage out;
    switch (bands) {
        case 1: out = r; break;
        case 2: out = r.bandjoin(a); break;
        case 3: out = r.bandjoin(g).bandjoin(b); break;
        default: out = r.bandjoin(g).bandjoin(b).bandjoin(a); break;
    }
    return out.cast(VIPS_FORMAT_UCHAR);
}

// What the library reads from the file, as straight 8-bit RGBA.
std::vector<std::uint8_t> library_rgba(const std::filesystem::path& file) {
    vips::VImage image = vips::VImage::new_from_file(file.c_str());
    // Dividing by 257 and adding 0.5 before the cast rounds; for example, 65535 becomes 255.
    if (image.format() == VIPS_FORMAT_USHORT) image = (image / 257 + 0.5).cast(VIPS_FORMAT_UCHAR);
    const bool alpha = image.has_alpha();
    // The colour bands are all bands but the last when there is alpha. A gray image is then copied
    // into three bands, and the alpha band is either the image's own or an opaque plane of 255.
    vips::VImage colour = alpha ? image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1)) : image;
    if (colour.bands() == 1) colour = colour.bandjoin(colour).bandjoin(colour);
    vips::VImage rgba = colour.bandjoin(alpha ? image[image.bands() - 1] : vips::VImage::black(image.width(), image.height()) + 255)
                            .cast(VIPS_FORMAT_UCHAR);
    std::size_t size = 0;
    // write_to_memory hands back a buffer the caller must free with g_free, so the bytes are
    // copied into the vector first.
    void* memory = rgba.write_to_memory(&size);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    return out;
}

void expect_same_pixels(const std::filesystem::path& file, int tolerance) {
    const RgbaImage read = read_png_rgba(file);
    const std::vector<std::uint8_t> wanted = library_rgba(file);
    const vips::VImage header = vips::VImage::new_from_file(file.c_str());
    ASSERT_EQ(read.width, header.width());
    ASSERT_EQ(read.height, header.height());
    ASSERT_EQ(read.pixels.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // The comparison is byte by byte in RGBA order, and the first mismatch beyond the
        // tolerance stops the test with its position.
        ASSERT_LE(std::abs(read.pixels[i] - wanted[i]), tolerance) << "byte " << i << " of " << file;
    }
}

TEST(PngPixels, EveryKindOfPngReadsAsTheImageLibraryReadsIt) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        int bands;
        bool sixteen_bits;
        bool palette;
    };
    for (const Case& c : {Case{"gray", 1, false, false}, Case{"gray_alpha", 2, false, false},
                          Case{"rgb", 3, false, false}, Case{"rgba", 4, false, false},
                          Case{"rgb16", 3, true, false}, Case{"rgba16", 4, true, false},
                          Case{"palette", 4, false, true}}) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".png");
        vips::VImage image = gradient(c.bands);
        if (c.sixteen_bits) {
            // Multiplying by 257 maps each 8-bit value to its exact 16-bit counterpart, so 255
            // becomes 65535.
            image = (image.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT);
            image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        }
        // With "palette" set, the file is saved as an indexed PNG.
        image.pngsave(file.c_str(), vips::VImage::option()->set("palette", c.palette));
        // Sixteen bits come down to eight by rounding, which may differ by one.
        expect_same_pixels(file, c.sixteen_bits ? 1 : 0);
    }
}

TEST(PngPixels, ThePackagedIconReadsAsTheImageLibraryReadsIt) {
    const auto icon = executable_dir() / "assets" / "app_icon.png";
    ASSERT_TRUE(std::filesystem::exists(icon)) << icon;
    expect_same_pixels(icon, 0);
}

TEST(PngPixels, AFileThatIsNotAWholePngFailsNamingIt) {
    testing::TempDir dir;
    const auto whole = dir / "whole.png";
    gradient(4).pngsave(whole.c_str());
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto cut = dir / "cut.png", text = dir / "text.png", missing = dir / "missing.png";
    // Three cases: half a real PNG, plain text, and a file that does not exist. Each must throw a
    // runtime_error whose message contains the file's path.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(text) << "not an image";
    for (const auto& file : {cut, text, missing}) {
        try {
            read_png_rgba(file);
            ADD_FAILURE() << file << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace corvanta
