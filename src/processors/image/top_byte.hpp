#pragma once

#include <vips/vips8>

namespace corvanta {

// A 16-bit unsigned image as 8 bits: the top byte of each sample, computed
// strip by strip as the image is read (bands and size unchanged). Any other
// format is refused by the caller's contract: only VIPS_FORMAT_USHORT is taken.
vips::VImage top_byte(const vips::VImage& image);

}  // namespace corvanta
