#include "tk/photo.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::shared_tk;

TEST(TkPhoto, PixelsGoInRowByRowAndPixelsThatDoNotFillTheSizeAreRefused) {
    Interp& interp = shared_tk();
    // 3 x 2: red, a blue, a clear pixel; then three more on the second row.
    const std::vector<unsigned char> rgba = {255, 0,  0,  255, 0, 128, 255, 255, 10,  20,  30, 0,
                                             1,   2,  3,  255, 9, 9,   9,   128, 200, 100, 50, 255};
    const std::string image = create_rgba_photo(interp, 3, 2, rgba);
    EXPECT_EQ(interp.call({"image", "width", image}), "3");
    EXPECT_EQ(interp.call({"image", "height", image}), "2");
    struct Pixel {
        int x, y;
        const char* rgb;
        const char* clear;
    };
    for (const Pixel& p : {Pixel{0, 0, "255 0 0", "0"}, Pixel{1, 0, "0 128 255", "0"}, Pixel{2, 0, nullptr, "1"},
                           Pixel{0, 1, "1 2 3", "0"}, Pixel{2, 1, "200 100 50", "0"}}) {
        if (p.rgb != nullptr) {
            EXPECT_EQ(interp.call({image, "get", p.x, p.y}), p.rgb) << p.x << "," << p.y;
        }
        EXPECT_EQ(interp.call({image, "transparency", "get", p.x, p.y}), p.clear) << p.x << "," << p.y;
    }
    interp.call({"image", "delete", image});

    const std::size_t images = interp.call_list({"image", "names"}).size();
    EXPECT_THROW(create_rgba_photo(interp, 3, 2, std::span(rgba).first(rgba.size() - 1)), std::invalid_argument);
    EXPECT_THROW(create_rgba_photo(interp, 0, 2, rgba), std::invalid_argument);
    EXPECT_THROW(create_rgba_photo(interp, 3, -1, rgba), std::invalid_argument);
    EXPECT_EQ(interp.call_list({"image", "names"}).size(), images);
}

}  // namespace
}  // namespace corvanta::tk
