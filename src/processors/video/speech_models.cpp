#include "processors/video/speech_models.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/http_download.hpp"
#include "platform/hub_client.hpp"
#include "app_folders.hpp"
#include "platform/tls_trust.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Guards the cached model and its key, and serialises downloads and loads.
// Re-entrant: a failing download empties the cache while holding it.
std::recursive_mutex _WHISPER_LOCK;
SpeechModelPtr _WHISPER_MODEL;
std::string _WHISPER_MODEL_KEY;

std::mutex g_vad_url_mutex;
std::string g_vad_url;
std::string g_vad_sha256;

const std::string FRONT_END(SPEECH_RECOGNIZER_NAME);

bool is_downloadable(const std::string& normalized) {
    return normalized != CUSTOM_SUBTITLE_MODEL && is_subtitle_catalog_model(normalized);
}

bool is_complete_snapshot(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    return fs::exists(folder / "config.json", ec) &&
           (fs::exists(folder / "model.bin", ec) || fs::exists(folder / "model.safetensors", ec));
}

}  // namespace

std::string normalize_subtitle_model_name(std::string_view name) {
    std::string normalized = to_lower(trim(name));
    return normalized.empty() ? std::string(DEFAULT_SUBTITLE_MODEL) : normalized;
}

bool is_subtitle_catalog_model(std::string_view normalized_name) {
    return std::any_of(SUBTITLE_MODELS.begin(), SUBTITLE_MODELS.end(),
                       [&](const SubtitleModelInfo& m) { return m.name == normalized_name; });
}

std::string resolve_subtitle_model(const BatchSettings& settings) {
    if (settings.subtitle_model_source == "manual") {
        const std::string raw = trim(settings.subtitle_model_path);
        if (raw.empty()) throw std::runtime_error("No manual " + FRONT_END + " model path is configured.");
        const std::string expanded = expand_user(raw).string();
        std::error_code ec;
        if (!fs::exists(fs::path(expanded), ec))
            throw std::runtime_error("Manual " + FRONT_END + " model path not found: " + expanded);
        return expanded;
    }
    std::string name = normalize_subtitle_model_name(settings.subtitle_model);
    return is_subtitle_catalog_model(name) ? name : std::string(DEFAULT_SUBTITLE_MODEL);
}

fs::path subtitle_model_download_root() {
    fs::path root = app_root_dir() / SUBTITLE_MODEL_FOLDER;
    fs::create_directories(root);
    return root;
}

fs::path subtitle_catalog_repo_dir(std::string_view name) {
    return subtitle_model_download_root() /
           (std::string(SUBTITLE_REPO_FOLDER_PREFIX) + normalize_subtitle_model_name(name));
}

std::string subtitle_catalog_repo_id(std::string_view name) {
    return std::string(SUBTITLE_REPO_PREFIX) + normalize_subtitle_model_name(name);
}

std::optional<fs::path> subtitle_catalog_snapshot_dir(std::string_view name) {
    const std::string normalized = normalize_subtitle_model_name(name);
    if (!is_downloadable(normalized)) return std::nullopt;
    const fs::path snapshots = subtitle_catalog_repo_dir(normalized) / "snapshots";
    std::error_code ec;
    if (!fs::is_directory(snapshots, ec)) return std::nullopt;

    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path candidate = it->path();
        if (!is_complete_snapshot(candidate)) continue;
        std::error_code time_ec;
        const auto time = fs::last_write_time(candidate, time_ec);
        if (time_ec) continue;
        // Strictly newer only: among equal times the first one listed stays.
        if (!best || time > best_time) {
            best = candidate;
            best_time = time;
        }
    }
    return best;
}

bool subtitle_catalog_model_exists(std::string_view name) {
    return subtitle_catalog_snapshot_dir(name).has_value();
}

void cleanup_subtitle_model_download(std::string_view name) {
    const std::string normalized = normalize_subtitle_model_name(name);
    if (!is_downloadable(normalized)) return;
    try {
        std::error_code ec;
        fs::remove_all(subtitle_catalog_repo_dir(normalized), ec);
    } catch (...) {
        // Clean-up never fails outward.
    }
}

std::string download_subtitle_model(std::string_view name, const CancelEventPtr& cancel) {
    const std::string normalized = normalize_subtitle_model_name(name);
    if (!is_downloadable(normalized))
        throw std::runtime_error("Unsupported subtitle model: " + std::string(name));
    configure_ssl_cert_env();

    std::lock_guard lock(_WHISPER_LOCK);
    try {
        download_subtitle_vad_model(cancel);
        hub_snapshot_download(subtitle_catalog_repo_id(normalized), subtitle_model_download_root(), "main", cancel);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        cleanup_subtitle_model_download(normalized);
        reset_whisper_model_cache();
        throw std::runtime_error(message);
    }
    return normalized;
}

fs::path subtitle_vad_model_path() { return subtitle_model_download_root() / SUBTITLE_VAD_MODEL_FILE; }

bool subtitle_vad_model_exists() {
    std::error_code ec;
    return fs::is_regular_file(subtitle_vad_model_path(), ec);
}

bool subtitle_vad_required(const BatchSettings& settings) {
    const std::string filter = to_lower(trim(settings.subtitle_audio_filter));
    return settings.subtitle_enabled && !filter.empty() && filter != "off";
}

void set_subtitle_vad_model_url(std::string url, std::string sha256) {
    std::lock_guard lock(g_vad_url_mutex);
    g_vad_url = std::move(url);
    g_vad_sha256 = std::move(sha256);
}

void download_subtitle_vad_model(const CancelEventPtr& cancel) {
    if (subtitle_vad_model_exists()) return;
    std::string url;
    DownloadOptions options;
    options.cancel = cancel;
    {
        std::lock_guard lock(g_vad_url_mutex);
        url = g_vad_url.empty() ? std::string(SUBTITLE_VAD_MODEL_URL) : g_vad_url;
        options.expected_sha256 = g_vad_url.empty() ? std::string(SUBTITLE_VAD_MODEL_SHA256) : g_vad_sha256;
    }
    configure_ssl_cert_env();
    // It comes from another host than the speech model: the message says
    // which file could not be fetched.
    try {
        download_to_file(url, subtitle_vad_model_path(), options);
    } catch (const DownloadCancelled&) {
        throw;
    } catch (const std::exception& error) {
        throw DownloadError(std::string(SUBTITLE_VAD_MODEL_FILE) + ": " + error.what());
    }
}

SpeechModelPtr load_whisper_model(const BatchSettings& settings) {
    const std::string key = resolve_subtitle_model(settings);

    std::lock_guard lock(_WHISPER_LOCK);
    if (_WHISPER_MODEL && _WHISPER_MODEL_KEY == key) return _WHISPER_MODEL;

    const SpeechRecognizerPtr recognizer = speech_recognizer();
    if (!recognizer->available())
        throw std::runtime_error("Subtitle generation requires " + FRONT_END + " to be installed.");

    SpeechModelSource source;
    if (settings.subtitle_model_source == "manual") {
        source.model = key;
    } else if (auto snapshot = subtitle_catalog_snapshot_dir(key)) {
        source.model = snapshot->string();
    } else {
        // No complete download: the front end fetches the model itself.
        source.model = key;
        source.download_root = subtitle_model_download_root();
    }

    SpeechModelPtr model = recognizer->load_model(source);
    if (!model) throw std::runtime_error("Subtitle model could not be loaded: " + key);
    _WHISPER_MODEL = std::move(model);
    _WHISPER_MODEL_KEY = key;
    return _WHISPER_MODEL;
}

void reset_whisper_model_cache() {
    std::lock_guard lock(_WHISPER_LOCK);
    _WHISPER_MODEL.reset();
    _WHISPER_MODEL_KEY.clear();
}

}  // namespace corvanta
