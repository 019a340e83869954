// Decoding of HEIF and AVIF files with their rotation, mirror and crop box
// applied, as the file's own transformations ask. Any thread; failures throw
// ImageError with the decoder's own account of the cause.
#pragma once

#include <filesystem>
#include <string>
#include <vips/vips8>

namespace corvanta {

// True when this build decodes HEIF and AVIF itself.
bool decodes_heif_itself();
// True for the library's loader of HEIF and AVIF files.
bool is_heif_loader(const std::string& loader);
// The primary image of a HEIF or AVIF file as 8-bit sRGB with 3 bands (4 with
// alpha), upright and cropped as the file's rotation, mirror and crop box say,
// with its ICC profile attached as the image library's loaders attach one. No
// other metadata is attached: an EXIF orientation in such a file does not
// count, the file's own transformations do. Refuses a size beyond
// MAX_IMAGE_PIXELS before any pixel is decoded.
vips::VImage decode_heif_file(const std::filesystem::path& path);

}  // namespace corvanta
