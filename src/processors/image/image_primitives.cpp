#include "processors/image/image_primitives.hpp"
#include "processors/image/streaming_steps.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/cpus.hpp"
#include "processors/hex_color.hpp"
#include "processors/image/colour_profiles.hpp"
#include "processors/image/heif_decoder.hpp"
#include "processors/image/lanczos.hpp"
#include "processors/image/save_formats.hpp"
#include "processors/image/vector_code_guard.hpp"
#include "text.hpp"

#include <vips/vector.h>

namespace corvanta {

using vips::VError;
using vips::VImage;

namespace {

// Reductions by more than this factor on one axis are resampled by our own
// Lanczos code: the library's reducers refuse factors above about 333.
constexpr double LIBRARY_REDUCE_MAX = 100.0;
// Images of at most this many pixels are resampled by our own code in every
// direction: for them, building the library's reduction costs more than the
// arithmetic, and its per-step bookkeeping takes process-wide locks that keep
// the batch's workers waiting on each other.
constexpr long long OWN_RESAMPLE_MAX_PIXELS = 1'000'000;

// --- engine settings ------------------------------------------------------------

void ensure_engine_settings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every file of a batch is opened once; caching operations would only
        // keep decoded pixels alive and could hand back a stale image for a
        // file name that has been rewritten since (the metadata step does that).
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
}

// --- small helpers --------------------------------------------------------------

bool starts_with_bytes(const std::filesystem::path& path, std::string_view magic) {
    std::ifstream in(path, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == magic;
}

// Only the image formats of the pipeline are decoded, whatever else the library
// could open (documents, vector drawings, scientific formats): the decoders of
// the written formats, and GIF, which a still image may hold under another name.
// A generic decoder is accepted only for a file that starts as its format does.
bool is_image_format_loader(const std::string& loader, const std::filesystem::path& path) {
    // Compared in lower case: the library's loader names vary in their letter case
    // ("VipsForeignLoadNsgifFile", "VipsForeignLoadSpngFile").
    const std::string name = to_lower(loader);
    if (name.find("gif") != std::string::npos) return true;
    for (const SaveFormatInfo& format : SAVE_FORMATS) {
        if (name.find(format.loader) == std::string::npos) continue;
        if (format.magic.empty() || starts_with_bytes(path, format.magic)) return true;
    }
    return false;
}

// --- Lanczos resampling ---------------------------------------------------------


// Resamples one axis with Lanczos (enlarging, or reducing by factors beyond the
// library's own reducers). Samples are read as they are (8-bit or float) and the
// result stays in float, so premultiplied colours lose nothing before the caller
// rounds once at the end.
template <typename Sample>
VImage resample_axis_of(const VImage& mem, int new_size, bool horizontal) {
    const int w = mem.width();
    const int h = mem.height();
    const int bands = mem.bands();
    const auto* src = static_cast<const Sample*>(mem.data());
    const int out_w = horizontal ? new_size : w;
    const int out_h = horizontal ? h : new_size;
    std::vector<float> out(static_cast<std::size_t>(out_w) * out_h * bands);
    const Taps taps = lanczos_taps(horizontal ? w : h, new_size);
    if (horizontal) {
        std::vector<float> acc(bands);
        for (int y = 0; y < h; ++y) {
            const Sample* row = src + static_cast<std::size_t>(y) * w * bands;
            float* dst = out.data() + static_cast<std::size_t>(y) * out_w * bands;
            for (int x = 0; x < out_w; ++x) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                const float* wt = &taps.weights[static_cast<std::size_t>(x) * taps.width];
                const Sample* p = row + static_cast<std::size_t>(taps.start[x]) * bands;
                for (int k = 0; k < taps.count[x]; ++k) {
                    for (int b = 0; b < bands; ++b) acc[b] += wt[k] * static_cast<float>(p[k * bands + b]);
                }
                for (int b = 0; b < bands; ++b) dst[x * bands + b] = acc[b];
            }
        }
    } else {
        const std::size_t row_len = static_cast<std::size_t>(w) * bands;
        for (int y = 0; y < out_h; ++y) {
            float* dst = out.data() + static_cast<std::size_t>(y) * row_len;
            const float* wt = &taps.weights[static_cast<std::size_t>(y) * taps.width];
            for (int k = 0; k < taps.count[y]; ++k) {
                const Sample* row = src + static_cast<std::size_t>(taps.start[y] + k) * row_len;
                const float weight = wt[k];
                for (std::size_t i = 0; i < row_len; ++i) dst[i] += weight * static_cast<float>(row[i]);
            }
        }
    }
    VipsImage* raw = vips_image_new_from_memory_copy(out.data(), out.size() * sizeof(float), out_w, out_h,
                                                     bands, VIPS_FORMAT_FLOAT);
    if (raw == nullptr) throw VError();
    return VImage(raw).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage resample_axis(const VImage& input, int new_size, bool horizontal) {
    if (input.format() == VIPS_FORMAT_UCHAR)
        return resample_axis_of<unsigned char>(input.copy_memory(), new_size, horizontal);
    const VImage mem = (input.format() == VIPS_FORMAT_FLOAT ? input : input.cast(VIPS_FORMAT_FLOAT)).copy_memory();
    return resample_axis_of<float>(mem, new_size, horizontal);
}


// An 8-bit sRGB image of 3 or 4 bands resampled with lanczos_rows straight into
// a new memory image.
VImage lanczos_resize_8bit(const VImage& image, int width, int height) {
    const VImage in = image.copy_memory();
    const int bands = in.bands();
    VImage out = new_8bit_image(width, height, bands, in.xres(), in.yres());
    const auto* src = static_cast<const unsigned char*>(in.data());
    const std::size_t src_stride = VIPS_IMAGE_SIZEOF_LINE(in.get_image());
    auto* dst = VIPS_IMAGE_ADDR(out.get_image(), 0, 0);
    const std::size_t dst_stride = VIPS_IMAGE_SIZEOF_LINE(out.get_image());
    lanczos_rows(bands, src, src_stride, in.width(), in.height(), dst, dst_stride, width, height);
    return out;
}

}  // namespace

// --- engine set-up ----------------------------------------------------------------

namespace {
void drop_library_warning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
}  // namespace

const char* const IMAGE_ENGINE_PREFIX = CORVANTA_VIPS_PREFIX;

void prepare_image_engine_environment(const char* program_name) {
#if defined(_WIN32)
    // There the library finds its folder from its own DLL's place.
    vips_guess_prefix(program_name ? program_name : "corvanta", IMAGE_ENGINE_HOME_VARIABLE);
#else
    // The library's own guess, for a program that does not ship the library
    // beside itself, is the prefix it was configured with. Asking the library
    // would load it here, on the thread that is about to start the toolkit.
    (void)program_name;
    setenv(IMAGE_ENGINE_HOME_VARIABLE, IMAGE_ENGINE_PREFIX, 0);
#endif
}

bool start_image_engine(const char* program_name) {
    // The library's own start is not safe to run twice at once: a second
    // caller would go on with a library that is still starting.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [program_name] {
        if (VIPS_INIT(program_name ? program_name : "corvanta") != 0) return;
        // Vector code runs only where building and releasing it is guarded.
        if (!install_vector_code_guard()) vips_vector_set_enabled(FALSE);
        // The library's warnings about damaged files would reach standard error; a
        // file that fails ends in its result message instead.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          drop_library_warning, nullptr);
        ensure_engine_settings();
        started = true;
    });
    return started;
}

void set_image_worker_count(int worker_count) {
    // The CPUs the process may run on, not the machine's: threads beyond them
    // only cost memory and switches.
    const int cores = static_cast<int>(std::min<std::size_t>(usable_cpu_count(), 1024));
    vips_concurrency_set(std::max(1, cores / std::max(1, worker_count)));
}

void end_image_worker_thread() { vips_thread_shutdown(); }

std::function<void()> start_image_worker_thread(std::function<void()> body) {
    auto* held = new std::function<void()>(std::move(body));
    GThread* thread = vips_g_thread_new(
        "corvanta-worker",
        [](void* data) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
            (*run)();
            return nullptr;
        },
        held);
    if (thread == nullptr) {
        delete held;
        const std::string message = vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error("Cannot start an image worker: " + message);
    }
    return [thread] { g_thread_join(thread); };
}

namespace {
thread_local std::vector<std::string> t_files_in_use;

// A line such as "/other/file.heic: bad seek" that names a file this thread is
// not reading comes from another worker through the shared error buffer.
bool names_another_file(const std::string& line) {
    const bool absolute = !line.empty() && (line[0] == '/' || (line.size() > 2 && line[1] == ':' &&
                                                               (line[2] == '\\' || line[2] == '/')));
    if (!absolute) return false;
    const std::size_t colon = line.find(": ", line[0] == '/' ? 0 : 2);
    if (colon == std::string::npos) return false;
    const std::string named = line.substr(0, colon);
    // An entry ending in a separator stands for every file in that folder.
    return std::none_of(t_files_in_use.begin(), t_files_in_use.end(), [&](const std::string& entry) {
        const bool folder = !entry.empty() && (entry.back() == '/' || entry.back() == '\\');
        return folder ? named.rfind(entry, 0) == 0 : named == entry;
    });
}
}  // namespace

ImageFileScope::ImageFileScope(const std::filesystem::path& path) { t_files_in_use.push_back(path.string()); }
ImageFileScope::~ImageFileScope() { t_files_in_use.pop_back(); }

std::string image_error_text(const std::exception& error, const std::string& fallback) {
    const std::string text = error.what();
    if (dynamic_cast<const VError*>(&error) != nullptr) vips_error_clear();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = trim(std::string_view(text).substr(start, end - start));
        if (!line.empty() && !names_another_file(line) && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
        start = end + 1;
    }
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "; ") + line;
    return joined.empty() ? fallback : joined;
}

// --- decoding helpers ---------------------------------------------------------

VImage with_srgb(const VImage& image) {
    if (image.interpretation() == VIPS_INTERPRETATION_sRGB) return image;
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage image_from_bytes(const std::vector<unsigned char>& bytes, int width, int height, int bands) {
    VipsImage* raw =
        vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height, bands, VIPS_FORMAT_UCHAR);
    if (raw == nullptr) throw VError();
    return with_srgb(VImage(raw));
}

void check_pixel_count(long long width, long long height, const char* what) {
    if (width <= 0 || height <= 0) throw ImageError(std::string(what) + " has no pixels");
    if (width > MAX_IMAGE_PIXELS / height) {
        throw ImageError(std::string(what) + " is too large: " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels (at most " + std::to_string(MAX_IMAGE_PIXELS) +
                         " pixels are accepted)");
    }
}

namespace {
// A BMP whose pixels are palette indices (1, 4 or 8 bits a pixel).
bool is_palette_bmp(const std::string& loader, const std::filesystem::path& path) {
    if (to_lower(loader).find("magick") == std::string::npos) return false;
    std::ifstream in(path, std::ios::binary);
    char header[30] = {};
    if (!in.read(header, sizeof header) || header[0] != 'B' || header[1] != 'M') return false;
    const int bits = static_cast<unsigned char>(header[28]) | (static_cast<unsigned char>(header[29]) << 8);
    return bits >= 1 && bits <= 8;
}
}  // namespace

// The loader that recognises the file by its content.
std::string find_loader(const std::filesystem::path& path) {
    ensure_engine_settings();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw ImageError("Cannot read image: " + ec.message());
    if (size == 0) throw ImageError("Cannot read image: the file is empty");
    const std::string name = path.string();
    // The library reads a trailing "[...]" of a file name as load options.
    if (!name.empty() && name.back() == ']') throw ImageError("Cannot read image: unsupported file name");
    const char* found = vips_foreign_find_load(name.c_str());
    const std::string loader = found ? found : "";
    if (!found) vips_error_clear();
    if (!is_image_format_loader(loader, path)) {
        throw ImageError("Cannot read image: not an image file or an unsupported image format");
    }
    return loader;
}

VImage run_loader(const std::string& loader, const std::filesystem::path& path, int shrink, VipsFailOn fail_on) {
    if (decodes_heif_itself() && is_heif_loader(loader)) return decode_heif_file(path);
    VImage out;
    auto* options = VImage::option()
                        ->set("filename", path.c_str())
                        ->set("access", VIPS_ACCESS_SEQUENTIAL)
                        ->set("fail_on", fail_on)
                        ->set("out", &out);
    if (shrink > 1) options->set("shrink", shrink);
    VImage::call(loader.c_str(), options);
    if (is_palette_bmp(loader, path)) {
        // The BMP loader sets no palette field; the working mode needs it.
        out = out.copy();
        out.set("palette", 1);
    }
    return out;
}

VImage decode_whole(const VImage& loaded) {
    // Decoded strip by strip on this thread alone, top to bottom as the loader
    // reads: every error of the loader reaches this call.
    VipsImage* in = loaded.get_image();
    VipsImage* raw = vips_image_new_memory();
    VImage out(raw);
    if (vips_image_pipelinev(raw, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 || vips_image_write_prepare(raw) != 0)
        throw VError();
    VipsRegion* region = vips_region_new(in);
    if (region == nullptr) throw VError();
    constexpr int STRIP_LINES = 16;
    const std::size_t line_bytes = VIPS_IMAGE_SIZEOF_LINE(in);
    for (int top = 0; top < in->Ysize; top += STRIP_LINES) {
        VipsRect strip = {0, top, in->Xsize, std::min(STRIP_LINES, in->Ysize - top)};
        if (vips_region_prepare(region, &strip) != 0) {
            g_object_unref(region);
            throw VError();
        }
        for (int y = strip.top; y < strip.top + strip.height; ++y) {
            std::memcpy(VIPS_IMAGE_ADDR(raw, 0, y), VIPS_REGION_ADDR(region, 0, y), line_bytes);
        }
    }
    g_object_unref(region);
    return out;
}

namespace {
// Computes the last line of `image` on this thread: a sequential source is
// read on to its end, so that a cut file fails even where the steps computed
// so far needed none of its last lines.
void read_to_last_line(const VImage& image) {
    VipsImage* in = image.get_image();
    VipsRegion* region = vips_region_new(in);
    if (region == nullptr) throw VError();
    VipsRect last = {0, in->Ysize - 1, in->Xsize, 1};
    const int status = vips_region_prepare(region, &last);
    g_object_unref(region);
    if (status != 0) throw VError();
}

}  // namespace

VImage decode_through(const VImage& result, const VImage& source) {
    VImage out = decode_whole(result);
    read_to_last_line(source);
    return out;
}

VImage new_8bit_image(int width, int height, int bands, double xres, double yres) {
    VImage out(vips_image_new_memory());
    vips_image_init_fields(out.get_image(), width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, xres, yres);
    if (vips_image_write_prepare(out.get_image()) != 0) throw VError();
    return out;
}

std::shared_mutex& library_steps_lock() {
    static std::shared_mutex lock;
    return lock;
}

// Any decoded image as 8-bit sRGB with 3 or 4 bands: RGB and RGBA pass unchanged,
// every other layout (palette, greyscale, CMYK, 16-bit, ...) becomes RGBA.
VImage to_working_mode(const VImage& image) {
    bool add_alpha = false;
    const VImage colour = to_working_colour(image, add_alpha);
    return add_alpha ? with_srgb(colour.bandjoin_const({255})) : colour;
}

VImage to_working_colour(const VImage& image, bool& add_alpha) {
    add_alpha = false;
    const auto interpretation = image.interpretation();
    const bool palette = image.get_typeof("palette-bit-depth") != 0 || image.get_typeof("palette") != 0;
    const bool colour_model_ok =
        interpretation != VIPS_INTERPRETATION_CMYK && interpretation != VIPS_INTERPRETATION_LAB &&
        interpretation != VIPS_INTERPRETATION_LABS && interpretation != VIPS_INTERPRETATION_LCH &&
        interpretation != VIPS_INTERPRETATION_XYZ && interpretation != VIPS_INTERPRETATION_YXY &&
        interpretation != VIPS_INTERPRETATION_CMC && interpretation != VIPS_INTERPRETATION_HSV &&
        interpretation != VIPS_INTERPRETATION_scRGB;
    if (image.format() == VIPS_FORMAT_UCHAR && (image.bands() == 3 || image.bands() == 4) &&
        colour_model_ok && !palette) {
        return with_srgb(image);
    }
    VImage out = image;
    const bool deep_srgb = image.format() == VIPS_FORMAT_USHORT &&
                           (interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16);
    if (deep_srgb) {
        // 16-bit sRGB or grey to 8 bits: the top byte of each sample, in one step.
        out = top_byte(out);
    } else if (!(out.format() == VIPS_FORMAT_UCHAR && (out.bands() == 3 || out.bands() == 4) && colour_model_ok)) {
        out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.bands() > 4) out = out.extract_band(0, VImage::option()->set("n", 4));
    if (out.bands() == 1) out = VImage::bandjoin(std::vector<VImage>{out, out, out});
    if (out.bands() == 2) out = VImage::bandjoin(std::vector<VImage>{out[0], out[0], out[0], out[1]});
    add_alpha = out.bands() == 3;
    return with_srgb(out);
}

VImage open_image_file_rgba(const std::filesystem::path& path) {
    return decoding([&] {
        const std::string loader = find_loader(path);
        VImage image = in_srgb_colours(run_loader(loader, path));
        check_pixel_count(image.width(), image.height(), "Image");
        image = decode_whole(to_working_mode(image));
        if (image.bands() == 3) image = image.bandjoin_const({255});
        return with_srgb(image).copy_memory();
    });
}

// --- resampling ----------------------------------------------------------------

namespace {

// The library's reduction to width x height of a large image when both sides
// shrink by factors its reducer takes; nothing otherwise.
std::optional<VImage> library_lanczos_reduce(const VImage& image, int width, int height) {
    const double factor_x = static_cast<double>(image.width()) / width;
    const double factor_y = static_cast<double>(image.height()) / height;
    if (!lanczos_resize_streams(image.width(), image.height(), width, height) || factor_x > LIBRARY_REDUCE_MAX ||
        factor_y > LIBRARY_REDUCE_MAX)
        return std::nullopt;
    return image.reduce(factor_x, factor_y, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
}

}  // namespace

bool lanczos_resize_streams(int in_width, int in_height, int width, int height) {
    return width < in_width && height < in_height &&
           static_cast<long long>(in_width) * in_height > OWN_RESAMPLE_MAX_PIXELS;
}

VImage lanczos_resize(const VImage& image, int width, int height) {
    check_pixel_count(width, height, "Resized image");
    const int in_w = image.width();
    const int in_h = image.height();
    const bool alpha = image.bands() == 4;
    const double factor_x = static_cast<double>(in_w) / width;
    const double factor_y = static_cast<double>(in_h) / height;
    // The library's reducers take factors up to about 333 with this kernel; larger
    // reductions, every enlargement and small images are resampled here.
    const bool small = static_cast<long long>(in_w) * in_h <= OWN_RESAMPLE_MAX_PIXELS;
    const bool own_x = small || width > in_w || factor_x > LIBRARY_REDUCE_MAX;
    const bool own_y = small || height > in_h || factor_y > LIBRARY_REDUCE_MAX;
    const bool eight_bit = image.format() == VIPS_FORMAT_UCHAR && (image.bands() == 3 || image.bands() == 4);
    if (eight_bit && lanczos_resize_streams(in_w, in_h, width, height)) {
        // A large 8-bit image reduced on both axes: strip by strip as the source
        // is read, by any factor.
        return with_srgb(lanczos_streaming(image, width, height));
    }
    if (eight_bit && own_x && own_y) {
        // Both axes ours (enlargements, small images, reductions beyond the
        // library's reducers) on 8-bit pixels: one pass over the whole image.
        return lanczos_resize_8bit(image, width, height);
    }
    VImage work = image;
    if (alpha) {
        // Resample colour weighted by coverage, so transparent pixels do not bleed.
        work = work.premultiply();
    }
    auto lanczos = [] { return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3); };
    if (auto reduced = library_lanczos_reduce(work, width, height)) {
        work = *reduced;
    } else {
        if (width != in_w)
            work = own_x ? resample_axis(work, width, true) : work.reduceh(factor_x, lanczos());
        if (height != in_h)
            work = own_y ? resample_axis(work, height, false) : work.reducev(factor_y, lanczos());
    }
    if (alpha) {
        work = work.unpremultiply().rint().cast(VIPS_FORMAT_UCHAR);
    } else if (work.format() != VIPS_FORMAT_UCHAR) {
        work = work.rint().cast(VIPS_FORMAT_UCHAR);
    }
    if (work.width() != width || work.height() != height) {
        throw ImageError("Resize gave " + std::to_string(work.width()) + " x " +
                         std::to_string(work.height()) + " instead of " + std::to_string(width) + " x " +
                         std::to_string(height));
    }
    return with_srgb(work);
}

std::vector<unsigned char> lanczos_resize_rgba(const unsigned char* rgba, int width, int height, int new_width,
                                               int new_height) {
    check_pixel_count(width, height, "Image");
    check_pixel_count(new_width, new_height, "Resized image");
    std::vector<unsigned char> out(static_cast<std::size_t>(new_width) * new_height * 4);
    lanczos_rows(4, rgba, static_cast<std::size_t>(width) * 4, width, height, out.data(),
                    static_cast<std::size_t>(new_width) * 4, new_width, new_height);
    return out;
}

// --- colours --------------------------------------------------------------------

std::array<int, 3> normalize_hex_color(std::string_view text) {
    const std::string value = trim(text);
    const std::size_t first = value.find_first_not_of('#');
    const std::string_view digits = first == std::string::npos ? std::string_view() : std::string_view(value).substr(first);
    return hex_digits_rgb(digits).value_or(std::array<int, 3>{255, 255, 255});
}

}  // namespace corvanta
