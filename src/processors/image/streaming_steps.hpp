#pragma once

// Steps of the image pipeline written as operations of the image library, so
// that they stream strip by strip like the library's own: a large source is
// decoded while it goes through them, and only their small results are held.

#include <vips/vips8>

namespace corvanta {

// A 16-bit unsigned image as 8 bits: the top byte of each sample (bands and
// size unchanged). Only VIPS_FORMAT_USHORT is taken.
vips::VImage top_byte(const vips::VImage& image);

// An 8-bit image of 3 or 4 bands resampled to width x height with the
// engine's Lanczos-3 (lanczos_row), computed strip by strip as the output is
// read. Its pixels are those of the whole-image resampling (lanczos_rows).
vips::VImage lanczos_streaming(const vips::VImage& image, int width, int height);

}  // namespace corvanta
