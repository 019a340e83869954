// Image primitives shared by the pipeline, the watermark and background removal:
// engine set-up, opening files by their content, the working pixel layout,
// Lanczos resampling and error texts meant for the user.
// Thread-safe; failures throw ImageError or vips::VError (both std::exception).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <vips/vips8>

namespace corvanta {

// A failure of the image engine with a message meant for the user.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Images of more pixels than this are never decoded (decompression bombs): a
// source is refused before any pixel is decoded when more than this many would
// be (a JPEG the pipeline decodes at a fraction of its size counts that
// fraction's pixels); resizes to a larger size are refused too.
inline constexpr long long MAX_IMAGE_PIXELS = 178'956'970;

// --- engine set-up ---------------------------------------------------------------

// Starts libvips once for the process: the first call starts it, calls
// meanwhile from other threads wait for that start, later ones return at once.
// False when the library cannot start. Any thread, once
// prepare_image_engine_environment has run; a batch calls it before its first file.
bool start_image_engine(const char* program_name);
// Puts the library's home folder into the environment as its start would find
// it (unless the user set it), so that the start itself no longer writes the
// environment. Call while the program has one thread. Does not load the library.
void prepare_image_engine_environment(const char* program_name);
// The variable the library reads its home folder from, and the folder it was
// configured with.
inline constexpr const char* IMAGE_ENGINE_HOME_VARIABLE = "VIPSHOME";
extern const char* const IMAGE_ENGINE_PREFIX;
// Shares the cores between `worker_count` pool workers so that the workers and the
// library's own threads do not oversubscribe the machine. Call before a run starts.
void set_image_worker_count(int worker_count);
// Frees the library's per-thread buffers; call at the end of every worker thread
// that processed images, and after each file on a thread started by
// start_image_worker_thread.
void end_image_worker_thread();
// Starts a thread of the library's own that runs `body` and returns what joins
// it. The library keeps such a thread a reserve of pixel buffers for every step
// of a pipeline and moves them from strip to strip; a thread it did not start
// allocates and zero-fills fresh buffers for every strip of every step. Throws
// when no thread can be started.
std::function<void()> start_image_worker_thread(std::function<void()> body);

// --- opening files ---------------------------------------------------------------

// The library loader that recognises the file by its content; refuses empty and
// unknown files, and formats outside the pipeline's own.
std::string find_loader(const std::filesystem::path& path);
// Runs a loader found by find_loader (sequential access, truncation is an error),
// with the decoder's own downscaling when `shrink` > 1. Only the header is read:
// the pixels decode when the image is first computed (see decode_whole).
// `fail_on` VIPS_FAIL_ON_WARNING also refuses data the decoder only warns about
// (a JPEG's "Corrupt JPEG data").
vips::VImage run_loader(const std::string& loader, const std::filesystem::path& path, int shrink = 1,
                        VipsFailOn fail_on = VIPS_FAIL_ON_TRUNCATED);
// The pixels of an image from run_loader, decoded whole into memory, strip by
// strip on the calling thread, before any other step reads them.
// A truncated or damaged source always fails here: computed on the library's
// pool of worker threads (lazily
// through later steps, or by its own copy to memory), a decode error of a cut
// JPEG, PNG or TIFF is now and then lost and the missing part comes out black.
// `loaded` may be the loader's image or pixel-wise steps over it (colour
// conversion, casts, band changes): they are computed strip by strip on that
// same thread, so the buffer held is the working mode's, not the source's
// (half the size for a 16-bit file).
vips::VImage decode_whole(const vips::VImage& loaded);
// decode_whole of `result`, a chain of steps that reads `source` (an image from
// run_loader, or pixel-wise steps over it) from top to bottom, as a streaming
// reduction does; then `source` is read on to its last line on the same
// thread. Only the result is held in memory, and a cut or damaged source fails
// here as it would in decode_whole.
vips::VImage decode_through(const vips::VImage& result, const vips::VImage& source);
// Refuses a size without pixels or with more than MAX_IMAGE_PIXELS; `what` names
// the image in the message.
void check_pixel_count(long long width, long long height, const char* what);
// Any decoded image as 8-bit sRGB with 3 or 4 bands: RGB and RGBA pass unchanged,
// every other layout (palette, greyscale, CMYK, 16-bit, ...) becomes RGBA.
vips::VImage to_working_mode(const vips::VImage& image);
// to_working_mode without its last step: an image that it turns into RGBA by
// adding an opaque alpha band comes out as RGB, with `add_alpha` set.
vips::VImage to_working_colour(const vips::VImage& image, bool& add_alpha);
// The image tagged as sRGB.
vips::VImage with_srgb(const vips::VImage& image);
// A fresh 8-bit sRGB image in memory, of `bands` bands, ready to be written
// line by line (VIPS_IMAGE_ADDR).
vips::VImage new_8bit_image(int width, int height, int bands, double xres, double yres);
// An sRGB image of 8-bit samples copied from `bytes` (rows of width × bands).
vips::VImage image_from_bytes(const std::vector<unsigned char>& bytes, int width, int height, int bands);
// Opens an image file by its content as 8-bit RGBA in memory, without applying
// its orientation (watermark logos).
vips::VImage open_image_file_rgba(const std::filesystem::path& path);

// --- resampling ------------------------------------------------------------------

// Lanczos (a = 3) resampling to exactly width × height, in either direction, with
// the colour channels premultiplied by alpha. 8-bit RGB/RGBA in and out.
vips::VImage lanczos_resize(const vips::VImage& image, int width, int height);
// True when lanczos_resize from in_width × in_height to width × height of an
// 8-bit image of 3 or 4 bands (the working colour) reads its input line by
// line, top to bottom, and holds only the lines one strip of output reads: the
// input may then be a source that is not decoded yet (see decode_through). Otherwise it
// takes the input into memory first, and a source must be decoded beforehand.
bool lanczos_resize_streams(int in_width, int in_height, int width, int height);
// The same for 8-bit RGBA pixels in memory (rows top to bottom), on the calling
// thread alone: for small images such as icons, where starting the library's
// workers costs more than the work.
std::vector<unsigned char> lanczos_resize_rgba(const unsigned char* rgba, int width, int height, int new_width,
                                               int new_height);

// --- colours ---------------------------------------------------------------------

// "#rgb" / "#rrggbb" (leading "#" optional, surrounding blanks ignored) to a red,
// green, blue triple; anything else gives white.
std::array<int, 3> normalize_hex_color(std::string_view text);

// --- error texts -----------------------------------------------------------------

// The text of a library error, tidied for a result message (and the library's
// error buffer cleared); `fallback` when the library gave no text. The library's
// error buffer is shared by every thread, so lines that name a file this thread
// is not reading (see ImageFileScope) are left out.
std::string image_error_text(const std::exception& error,
                             const std::string& fallback = "Unknown image error");

// Marks a file as read by the current thread while the scope lives, so that its
// library errors are kept in image_error_text. A path ending in a separator
// stands for every file in that folder.
class ImageFileScope {
public:
    explicit ImageFileScope(const std::filesystem::path& path);
    ~ImageFileScope();
    ImageFileScope(const ImageFileScope&) = delete;
    ImageFileScope& operator=(const ImageFileScope&) = delete;
};

// Library steps of the workers run side by side and share this lock; a step
// that failed runs once more holding it alone (see with_own_error_text).
std::shared_mutex& library_steps_lock();

// What a failed step that succeeds when run again alone gives.
enum class SecondRun {
    gives_result,  // its result (an encode that met a passing condition)
    still_fails,   // a failure: the step failed once on this data
};

// Runs one library step (a decode, an encode) and gives its result. The
// library keeps one error buffer for the whole process, which every worker
// and every library thread writes into, so the text of a failure read there
// may hold lines of another file's failure, or nothing when another worker
// cleared it. A step that fails is therefore run once more while no other
// step runs, with the buffer cleared first, and its failure then comes out as
// an ImageError of `prefix` and that run's own text (`fallback` when the
// library gave none). `fn` must not start another step.
template <typename Fn>
auto with_own_error_text(const std::string& prefix, const std::string& fallback, SecondRun second, Fn&& fn)
    -> decltype(fn()) {
    try {
        std::shared_lock side_by_side(library_steps_lock());
        return fn();
    } catch (const vips::VError&) {
    }
    std::unique_lock alone(library_steps_lock());
    vips_error_clear();
    try {
        if (second == SecondRun::gives_result) return fn();
        fn();
    } catch (const vips::VError& error) {
        throw ImageError(prefix + image_error_text(error, fallback));
    }
    throw ImageError(prefix + fallback);
}

// Runs a decoding step; a library failure comes out as an ImageError that says
// what went wrong. A decode that failed once fails, whatever its second run
// gives: the file's data is what failed.
template <typename Fn>
auto decoding(Fn&& fn) -> decltype(fn()) {
    return with_own_error_text("Cannot read image: ", "the image data is damaged or incomplete",
                               SecondRun::still_fails, std::forward<Fn>(fn));
}

}  // namespace corvanta
