#include "processors/image/background_removal.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "processors/image/image_primitives.hpp"
#include "app_folders.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

constexpr int ATTEMPTS = 3;

// --- selection ---------------------------------------------------------------

struct Selection {
    std::string name = DEFAULT_BACKGROUND_MODEL;
    std::string file;
    std::string home;  // the store folder once prepared
};

bool _is_catalogue_name(std::string_view name) {
    for (const auto& entry : BACKGROUND_REMOVAL_MODELS) {
        if (entry.name == name) return true;
    }
    return false;
}

std::string _normalized_name(std::string_view name) {
    std::string trimmed = trim(name);
    return _is_catalogue_name(trimmed) ? trimmed : std::string(DEFAULT_BACKGROUND_MODEL);
}

std::string _env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Environment writes happen on the thread that started the program only: changing
// the environment while other threads start processes is unsafe. Worker threads
// update the guarded selection; the main thread's next call mirrors it.
const std::thread::id g_environment_thread = std::this_thread::get_id();

std::mutex g_selection_mutex;
// A selection inherited from a parent process counts, as the mirror would have
// written it. Read while the program starts, before any thread runs.
Selection g_selection{_normalized_name(_env_text("CV_BG_REMOVER_MODEL")),
                      trim(_env_text("CV_BG_REMOVER_MODEL_PATH")), ""};
Selection g_mirrored{_env_text("CV_BG_REMOVER_MODEL"), _env_text("CV_BG_REMOVER_MODEL_PATH"),
                     _env_text("U2NET_HOME")};

void _set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// Caller holds g_selection_mutex.
void _mirror_environment_locked() {
    if (std::this_thread::get_id() != g_environment_thread) return;
    if (g_mirrored.name != g_selection.name) _set_env("CV_BG_REMOVER_MODEL", g_selection.name);
    if (g_mirrored.file != g_selection.file) _set_env("CV_BG_REMOVER_MODEL_PATH", g_selection.file);
    if (!g_selection.home.empty() && g_mirrored.home != g_selection.home)
        _set_env("U2NET_HOME", g_selection.home);
    g_mirrored.name = g_selection.name;
    g_mirrored.file = g_selection.file;
    if (!g_selection.home.empty()) g_mirrored.home = g_selection.home;
}

Selection _current_selection() {
    std::lock_guard lock(g_selection_mutex);
    _mirror_environment_locked();
    return g_selection;
}

std::string _resolved_model_file(const std::string& model_file) {
    if (trim(model_file).empty()) return "";
    fs::path path = expand_user(model_file);
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    return resolved.generic_string();
}

fs::path _model_store() {
    const fs::path store = app_data_dir() / BACKGROUND_MODEL_FOLDER;
    fs::create_directories(store);
    return store;
}

// --- session cache -------------------------------------------------------------

struct CachedSession {
    BackgroundSession session;
    std::string name;
    std::string file;
};

std::recursive_mutex g_cache_mutex;
std::atomic<std::shared_ptr<const CachedSession>> g_cache;
std::atomic<bool> g_warmed_up{false};

bool _matches(const std::shared_ptr<const CachedSession>& cached, const std::string& name,
              const std::string& file) {
    return cached && cached->name == name && cached->file == file;
}

// --- downloads -------------------------------------------------------------------

std::mutex g_download_base_mutex;
std::string g_download_base;

std::string _download_url(const BackgroundModelMeta& meta) {
    std::lock_guard lock(g_download_base_mutex);
    if (g_download_base.empty()) return std::string(meta.url);
    return g_download_base + "/" + std::string(meta.file_name);
}

// --- pixels ------------------------------------------------------------------------

// 8-bit RGBA in sRGB from any working image.
vips::VImage _to_rgba(const vips::VImage& image) {
    vips::VImage out = image;
    if (out.format() == VIPS_FORMAT_USHORT) {
        out = (out / 257.0).cast(VIPS_FORMAT_UCHAR);
    } else if (out.format() != VIPS_FORMAT_UCHAR) {
        out = out.cast(VIPS_FORMAT_UCHAR);
    }
    if (out.bands() <= 2) {
        const vips::VImage grey = out.extract_band(0);
        vips::VImage rgb = grey.bandjoin(std::vector<vips::VImage>{grey, grey});
        out = out.bands() == 2 ? rgb.bandjoin(out.extract_band(1)) : rgb;
    }
    if (out.bands() == 3) out = out.bandjoin_const({255});
    if (out.bands() > 4) out = out.extract_band(0, vips::VImage::option()->set("n", 4));
    return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The cut-out with black under its fully transparent pixels, so that a format
// that drops the alpha shows the subject on black instead of the background the
// mask cut away. Every pixel that is at least partly visible keeps its colour:
// the file's alpha is not premultiplied, and scaling a soft edge here would
// darken it once more wherever the cut-out is laid over something.
vips::VImage _clear_under_transparent(const vips::VImage& cutout) {
    const vips::VImage alpha = cutout.extract_band(3);
    const vips::VImage rgb = cutout.extract_band(0, vips::VImage::option()->set("n", 3));
    return alpha.ifthenelse(rgb, std::vector<double>{0})
        .cast(VIPS_FORMAT_UCHAR)
        .bandjoin(alpha)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The cut-out over an opaque image of one colour ("over"): opaque, with the soft
// edges blended into the colour.
vips::VImage _fill_background(const vips::VImage& cutout, const std::array<int, 3>& colour) {
    const vips::VImage alpha = cutout.extract_band(3).cast(VIPS_FORMAT_FLOAT) / 255.0;
    const vips::VImage rgb =
        cutout.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT);
    const vips::VImage fill = rgb.new_from_image(std::vector<double>{
        static_cast<double>(colour[0]), static_cast<double>(colour[1]), static_cast<double>(colour[2])});
    const vips::VImage blended = rgb * alpha + fill * alpha.linear(-1.0, 1.0);
    return blended.rint()
        .cast(VIPS_FORMAT_UCHAR)
        .bandjoin_const({255})
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

// --- selection ---------------------------------------------------------------------

std::string get_background_model_name() { return _current_selection().name; }

std::string get_background_model_file_path() { return trim(_current_selection().file); }

void set_background_model_name(const std::string& model_name, const std::string& model_file) {
    const std::string name = _normalized_name(model_name);
    const std::string file = _resolved_model_file(model_file);
    std::lock_guard lock(g_selection_mutex);
    g_selection.name = name;
    g_selection.file = file;
    _mirror_environment_locked();
}

fs::path prepare_background_model_home(const std::string& model_name, const std::string& model_file) {
    const fs::path store = _model_store();
    {
        std::lock_guard lock(g_selection_mutex);
        g_selection.home = store.string();
    }
    set_background_model_name(model_name, model_file);
    return store;
}

const BackgroundModelMeta& get_background_model_meta(std::string_view model_name) {
    const std::string name = trim(model_name);
    for (const auto& entry : BACKGROUND_REMOVAL_MODELS) {
        if (entry.name == name) return entry;
    }
    return BACKGROUND_REMOVAL_MODELS[0];
}

fs::path get_background_model_path(const std::string& model_name, const std::string& model_file) {
    if (trim(model_name) == CUSTOM_BACKGROUND_MODEL) {
        const fs::path path = expand_user(model_file);
        return path.has_filename() ? path : fs::path();
    }
    return _model_store() / std::string(get_background_model_meta(model_name).file_name);
}

bool background_model_exists(const std::string& model_name, const std::string& model_file) {
    const fs::path path = get_background_model_path(model_name, model_file);
    if (!path.has_filename()) return false;
    std::error_code ec;
    return fs::exists(path, ec);
}

// --- session cache -----------------------------------------------------------------

void reset_background_session() {
    std::lock_guard lock(g_cache_mutex);
    g_cache.store(nullptr);
    g_warmed_up.store(false);
}

BackgroundSession get_background_session() {
    const std::string name = get_background_model_name();
    const std::string file = get_background_model_file_path();

    std::shared_ptr<const CachedSession> cached = g_cache.load();
    if (_matches(cached, name, file)) return cached->session;
    if (cached) reset_background_session();

    std::lock_guard lock(g_cache_mutex);
    cached = g_cache.load();
    if (_matches(cached, name, file)) return cached->session;
    g_cache.store(nullptr);

    const fs::path store = prepare_background_model_home(name, file);
    BackgroundSession session;
    if (name == CUSTOM_BACKGROUND_MODEL) {
        if (file.empty())
            throw std::runtime_error("No manual ONNX path is configured for background removal.");
        session = std::make_shared<const SegmentationModel>(fs::path(file), segmentation_profile(name));
    } else {
        session = std::make_shared<const SegmentationModel>(
            store / std::string(get_background_model_meta(name).file_name), segmentation_profile(name));
    }
    g_cache.store(std::make_shared<const CachedSession>(CachedSession{session, name, file}));
    return session;
}

BackgroundSession ensure_background_session() {
    const Selection selection = _current_selection();
    prepare_background_model_home(selection.name, selection.file);
    return get_background_session();
}

void warmup_background_removal(const std::string& model_name, const std::string& model_file) {
    set_background_model_name(model_name, model_file);
    if (g_warmed_up.load()) return;

    std::lock_guard lock(g_cache_mutex);
    if (g_warmed_up.load()) return;
    std::string last_error;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        try {
            ensure_background_session();
            g_warmed_up.store(true);
            return;
        } catch (const std::exception& e) {
            last_error = e.what();
            reset_background_session();
        }
    }
    throw std::runtime_error(std::string("Failed to initialize ") + BACKGROUND_REMOVAL_FRONT_END +
                             " model: " + last_error);
}

// --- removing a background -----------------------------------------------------------

vips::VImage remove_background(const vips::VImage& image, const BatchSettings& settings) {
    prepare_background_model_home(settings.background_removal_model, settings.background_removal_model_path);
    try {
        load_segmentation_runtime();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(BACKGROUND_REMOVAL_FRONT_END) +
                                 " is not installed: " + e.what());
    }

    const vips::VImage rgba = _to_rgba(image);
    vips::VImage cutout;
    bool done = false;
    std::string last_error;
    for (int attempt = 0; attempt < ATTEMPTS && !done; ++attempt) {
        try {
            const BackgroundSession session = ensure_background_session();
            // Evaluated here, so that a failing run counts as a failed attempt.
            cutout = session->remove_background(rgba).copy_memory();
            done = true;
        } catch (const std::exception& e) {
            last_error = e.what();
            reset_background_session();
        }
    }
    if (!done) throw std::runtime_error("background removal failed: " + last_error);

    cutout = _to_rgba(cutout);
    if (settings.background_fill_mode == "color") {
        return _fill_background(cutout, normalize_hex_color(settings.background_fill_color));
    }
    return _clear_under_transparent(cutout);
}

// --- downloads -------------------------------------------------------------------------

fs::path download_background_model(const std::string& model_name, const DownloadProgress& progress,
                                   const CancelEventPtr& cancel) {
    if (trim(model_name) == CUSTOM_BACKGROUND_MODEL) {
        throw std::invalid_argument(
            "Manual ONNX models must be downloaded outside the app and selected by path.");
    }
    const BackgroundModelMeta& meta = get_background_model_meta(model_name);
    const fs::path target = get_background_model_path(std::string(meta.name));

    DownloadOptions options;
    options.progress = progress;
    options.cancel = cancel;
    download_to_file(_download_url(meta), target, options);

    const auto size = static_cast<std::int64_t>(fs::file_size(target));
    if (progress) progress(size, size);
    return target;
}

void set_background_model_download_base(const std::string& base) {
    std::lock_guard lock(g_download_base_mutex);
    g_download_base = base;
    while (!g_download_base.empty() && g_download_base.back() == '/') g_download_base.pop_back();
}

}  // namespace corvanta
