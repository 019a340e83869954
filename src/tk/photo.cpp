/*
 * Creates a photo image through the interpreter, then copies the caller's RGBA bytes into it with
 * the toolkit's put-block call. If the copy cannot be made, the image is deleted again before the
 * error is thrown.
 */
#include "tk/photo.hpp"

#include <stdexcept>
#include <vector>

#include "tk/core.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {

std::string create_rgba_photo(Interp& interp, int width, int height, std::span<const unsigned char> rgba,
                              const std::string& name_wanted) {
    // Dividing instead of multiplying keeps the check from overflowing. For a 2 x 3 image, 24
    // bytes give 24 / 4 / 2 = 3, which passes, while 20 bytes give 2 < 3 and are refused. Bytes
    // past the image are ignored.
    if (width <= 0 || height <= 0 || rgba.size() / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height)) {
        throw std::invalid_argument("the pixels do not fill a " + std::to_string(width) + " x " +
                                    std::to_string(height) + " image");
    }
    std::vector<Arg> create = {"image", "create", "photo"};
    if (!name_wanted.empty()) create.emplace_back(name_wanted);
    create.insert(create.end(), {"-width", width, "-height", height});
    // The result of image create photo is the image's name, which is then looked up as a photo
    // handle.
    const std::string name = interp.call(create);
    Tk_PhotoHandle photo = Tk_FindPhoto(interp.raw(), name.c_str());
    Tk_PhotoImageBlock block{};
    // The toolkit only reads the block.
    block.pixelPtr = const_cast<unsigned char*>(rgba.data());
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    // Offsets 0 to 3 place red, green, blue and alpha at those bytes within each 4-byte pixel.
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    if (photo == nullptr ||
        Tk_PhotoPutBlock(interp.raw(), photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        // The message is read before the cleanup call, since try_call may replace the
        // interpreter's result.
        const std::string message = photo == nullptr ? "no photo image " + name : detail::result_text(interp.raw());
        interp.try_call({"image", "delete", name});
        throw TclError(message);
    }
    return name;
}

}  // namespace corvanta::tk
