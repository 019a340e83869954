/*
 * Reads a PNG file into straight 8-bit RGBA with libpng. read_png_rgba opens the file, checks its
 * 8-byte signature, creates the libpng read and info structures in a ReadState, and hands them to
 * read_rows, which sets the transforms and fills the image row by row. A libpng error goes to
 * record_error, which stores the message in the ReadState and jumps back to read_rows, so
 * read_rows returns false and read_png_rgba throws with that message. The ReadState destructor
 * frees the libpng structures whichever way read_png_rgba leaves.
 */
#include "platform/png_pixels.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvanta {

namespace {
// Icons are small: anything larger is not one.
constexpr png_uint_32 MAX_ICON_SIDE = 4096;

struct ReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    // The info structure is passed only when it was created; otherwise a null pointer is passed in
    // its place.
    ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void record_error(png_structp png, png_const_charp message) {
    // The error pointer is the ReadState given to png_create_read_struct; a null message becomes
    // "bad data". png_longjmp does not return but lands in the setjmp of read_rows.
    static_cast<ReadState*>(png_get_error_ptr(png))->error = message ? message : "bad data";
    png_longjmp(png, 1);
}
// Warnings are dropped so that they neither print nor stop the read.
void ignore_warning(png_structp, png_const_charp) {}

// Reads the whole file into `out`; false with state.error set when libpng
// gives up. Kept apart from anything with a destructor: libpng leaves by
// longjmp.
bool read_rows(ReadState& state, std::FILE* stream, RgbaImage& out, std::vector<png_bytep>& rows) {
    // setjmp gives 0 when first called and non-zero when record_error jumps here, which turns any
    // libpng error into false.
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_init_io(state.png, stream);
    // A file wider or taller than 4096 pixels fails in png_read_info through record_error.
    png_set_user_limits(state.png, MAX_ICON_SIDE, MAX_ICON_SIDE);
    png_read_info(state.png, state.info);
    // Straight 8-bit RGBA whatever the file holds, without gamma changes:
    // the samples as the file has them, as the image engine reads them.
    png_set_strip_16(state.png);
    png_set_packing(state.png);
    png_set_palette_to_rgb(state.png);
    png_set_expand_gray_1_2_4_to_8(state.png);
    // A tRNS chunk becomes a real alpha channel; colour types without alpha then get an opaque
    // 0xff filler after the colour.
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
    png_set_gray_to_rgb(state.png);
    png_set_add_alpha(state.png, 0xff, PNG_FILLER_AFTER);
    // Interlaced files are read in all their passes by png_read_image, so the rows come out whole.
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    out.width = static_cast<int>(png_get_image_width(state.png, state.info));
    out.height = static_cast<int>(png_get_image_height(state.png, state.info));
    // Every row must be exactly width * 4 bytes after the transforms (32 pixels give 128); any
    // other layout would overrun the buffer, so the read is refused.
    if (png_get_rowbytes(state.png, state.info) != static_cast<std::size_t>(out.width) * 4) {
        state.error = "its pixels are of an unexpected kind";
        return false;
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    rows.resize(static_cast<std::size_t>(out.height));
    // Row y starts y * width * 4 bytes into out.pixels; with width 16, row 2 starts at byte 128.
    for (int y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4;
    png_read_image(state.png, rows.data());
    png_read_end(state.png, nullptr);
    return true;
}
}  // namespace

RgbaImage read_png_rgba(const std::filesystem::path& file) {
    const auto fail = [&file](const std::string& why) {
        return std::runtime_error("Cannot read the icon " + file.string() + ": " + why);
    };
    // fclose runs on every throw that follows.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) throw fail("it cannot be opened");
    png_byte signature[8] = {};
    // A file shorter than 8 bytes is also reported as not PNG.
    if (std::fread(signature, 1, sizeof signature, stream.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        throw fail("it is not a PNG file");
    }
    ReadState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, record_error, ignore_warning);
    if (state.png) state.info = png_create_info_struct(state.png);
    if (!state.png || !state.info) throw fail("out of memory");
    // Tells libpng that the 8 signature bytes have already been read.
    png_set_sig_bytes(state.png, sizeof signature);
    RgbaImage out;
    std::vector<png_bytep> rows;
    if (!read_rows(state, stream.get(), out, rows)) throw fail(state.error);
    return out;
}

}  // namespace corvanta
