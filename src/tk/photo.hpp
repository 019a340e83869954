// Photo images filled straight from pixels in memory, without an image file
// format in between. UI thread only.
#pragma once

#include <span>
#include <string>

namespace corvanta::tk {

class Interp;

// A new photo image of width x height holding the pixels: 4 bytes each (red,
// green, blue, alpha), rows top to bottom, named `name` (a name of the
// toolkit's choosing when empty). Returns the image's name. Throws
// std::invalid_argument for a size that is not positive or pixels that do not
// fill it, TclError when the toolkit refuses the image.
std::string create_rgba_photo(Interp& interp, int width, int height, std::span<const unsigned char> rgba,
                              const std::string& name = {});

}  // namespace corvanta::tk
