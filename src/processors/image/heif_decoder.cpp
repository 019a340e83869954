/*
 * Decodes the primary image of a HEIF or AVIF file through libheif, with the file's rotation,
 * mirror and crop applied, into an 8-bit RGB or RGBA memory image tagged sRGB. The steps run in
 * order: read the file into a context, take the primary handle, check the shown size, decode to
 * interleaved samples with HDR reduced to 8 bits, repack padded rows, copy into an image,
 * unpremultiply if needed, then attach the ICC profile. Each libheif object is held by a
 * unique_ptr with its release functor, so every error thrown through check() frees what was
 * allocated. Builds without libheif get stubs that report no decoder and throw.
 */
#include "processors/image/heif_decoder.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "processors/image/image_primitives.hpp"
#include "text.hpp"

#if CORVANTA_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

namespace corvanta {

using vips::VImage;

// Matched case-insensitively as a substring, so a loader named like "VipsForeignLoadHeifFile"
// counts.
bool is_heif_loader(const std::string& loader) { return to_lower(loader).find("heif") != std::string::npos; }

#if CORVANTA_HAVE_LIBHEIF

namespace {

// The image library's own HEIF loader reads the image's size before the
// transformations and refuses the decoded picture when a rotation or a crop
// box changed it; its read callback also puts a "bad seek" line before every
// other error. The decoder is therefore called here directly.

[[noreturn]] void fail(const heif_error& error) {
    // A null or empty decoder message falls back to a fixed cause, so the thrown text always names
    // one.
    const std::string cause = error.message && *error.message ? error.message : "the image data is damaged";
    throw ImageError("Cannot read image: " + cause);
}

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) fail(error);
}

// Deleters for the unique_ptrs below; each calls the libheif release function that matches its
// object type.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

void attach_icc_profile(VImage& image, const heif_image_handle* handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // Only embedded ICC data (restricted or raw) is copied; other colour descriptions, such as
    // nclx, attach nothing.
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0) return;
    std::string profile(size, '\0');
    check(heif_image_handle_get_raw_color_profile(handle, profile.data()));
    // Stored under the library's standard ICC field, where the colour conversion at load looks for
    // a profile.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
}

}  // namespace

bool decodes_heif_itself() { return true; }

VImage decode_heif_file(const std::filesystem::path& path) {
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) throw ImageError("Cannot read image: out of memory");
    check(heif_context_read_from_file(context.get(), path.c_str(), nullptr));

    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &raw_handle));
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
    // The size as shown, after rotation and crop box: refused before decoding.
    check_pixel_count(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()),
                      "Image");

    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    // Transformations stay on, so the decoded size can differ from the coded one; the size is
    // therefore checked again after decoding.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;  // the working image has 8 bits a channel
    heif_image* raw_image = nullptr;
    check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()));
    std::unique_ptr<heif_image, ImageFree> decoded(raw_image);

    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    check_pixel_count(width, height, "Image");
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // Only an 8-bit interleaved plane can be copied byte for byte below; any other depth is
    // refused.
    if (!data || heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
        throw ImageError("Cannot read image: the decoder gave no 8-bit picture");
    }
    const int bands = alpha ? 4 : 3;
    const std::size_t row = static_cast<std::size_t>(width) * bands;
    std::vector<unsigned char> packed;  // only when the decoder pads its rows
    // For example, an RGB width of 3 gives rows of 9 bytes; with a stride of 16, the first 9 bytes
    // of each row are gathered into one tight buffer.
    if (static_cast<std::size_t>(stride) != row) {
        packed.resize(row * height);
        for (int y = 0; y < height; ++y)
            std::copy_n(data + static_cast<std::size_t>(y) * stride, row,
                        packed.begin() + static_cast<std::ptrdiff_t>(row * y));
        data = packed.data();
    }
    VipsImage* raw =
        vips_image_new_from_memory_copy(data, row * height, width, height, bands, VIPS_FORMAT_UCHAR);
    if (raw == nullptr) throw vips::VError();
    VImage image = with_srgb(VImage(raw));
    // Premultiplied colour is turned back into straight colour, rounded to 8 bits and computed
    // into memory at once.
    if (alpha && heif_image_handle_is_premultiplied_alpha(handle.get())) {
        image = with_srgb(image.unpremultiply().rint().cast(VIPS_FORMAT_UCHAR)).copy_memory();
    }
    attach_icc_profile(image, handle.get());
    return image;
}

#else

// Without libheif, callers fall back to the library's own loader.
bool decodes_heif_itself() { return false; }

VImage decode_heif_file(const std::filesystem::path&) {
    throw ImageError("Cannot read image: this build has no HEIF decoder of its own");
}

#endif

}  // namespace corvanta
