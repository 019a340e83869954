// Colour management at load: a decoded image's colours converted to sRGB from
// its embedded ICC profile, and from CMYK, before any other step works on its
// pixels. Any thread; failures of the conversion throw vips::VError.
#pragma once

#include <string_view>
#include <vips/vips8>

namespace corvanta {

// True when an ICC profile describes sRGB: RGB data with the sRGB primaries
// (as adapted to the profile connection space's D50 white) and the sRGB tone
// curve on every channel, whatever its name and its other tags.
bool is_srgb_profile(std::string_view icc);

// The decoded image with its colours in sRGB and without the embedded profile:
// an image with an ICC profile that is not sRGB is converted from that profile,
// a CMYK image from its own profile or else by the library's generic CMYK
// conversion (a profile that cannot be read counts as none). An image without a profile, or with an sRGB
// one, comes back as it is, at no cost. Samples keep their depth (8 or 16
// bits); an image that was not RGB (CMYK, greyscale) comes back with alpha, as
// the working mode would give it, so that the layout still follows the source.
vips::VImage in_srgb_colours(const vips::VImage& image);

}  // namespace corvanta
