// Background removal with segmentation models on ONNX Runtime, the model store
// ("bg_remover" in the application folder) with its catalogue and downloads, the
// process-wide model selection and the cache of the one loaded model session.
// Any thread may call any function: the selection is a guarded variable (mirrored
// to the environment for child processes from the main thread only) and the
// session cache has its own re-entrant lock. Failures throw std::runtime_error
// with a message for the user; a download throws DownloadError or
// DownloadCancelled ("Download cancelled").
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "events.hpp"
#include "models.hpp"
#include "platform/http_download.hpp"
#include "processors/image/segmentation_model.hpp"

namespace corvanta {

// CUSTOM_BACKGROUND_MODEL (models.hpp), a model file chosen by the user, has
// no file name in the store and no download.
// The model store's folder in the application folder.
inline constexpr const char* BACKGROUND_MODEL_FOLDER = "bg_remover";
// The front end's name in messages.
inline constexpr const char* BACKGROUND_REMOVAL_FRONT_END = SEGMENTATION_RUNTIME_NAME;

struct BackgroundModelMeta {
    std::string_view name;  // the key stored in settings
    std::string_view label;
    std::string_view description;
    std::string_view file_name;  // empty for the manual entry
    std::string_view url;        // empty for the manual entry
};

// The catalogue in display order; the last entry is the manual file.
inline constexpr std::array<BackgroundModelMeta, 5> BACKGROUND_REMOVAL_MODELS{{
    {"u2net", "u2net", "Default balanced general model.", "u2net.onnx",
     "https://github.com/danielgatis/rembg/releases/download/v0.0.0/u2net.onnx"},
    {"u2net_human_seg", "u2net_human_seg", "Better for people, portraits, and full-body shots.",
     "u2net_human_seg.onnx",
     "https://github.com/danielgatis/rembg/releases/download/v0.0.0/u2net_human_seg.onnx"},
    {"isnet-general-use", "isnet-general-use", "Sharper edges and better small-detail separation.",
     "isnet-general-use.onnx",
     "https://github.com/danielgatis/rembg/releases/download/v0.0.0/isnet-general-use.onnx"},
    {"birefnet-general-lite", "birefnet-general-lite",
     "Higher quality general model, larger but still under 1 GB.", "BiRefNet-general-lite-epoch_244.onnx",
     // Published under another name than the one it gets in the store.
     "https://github.com/danielgatis/rembg/releases/download/v0.0.0/"
     "BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx"},
    {"u2net_custom", "manual ONNX file", "Use a manually selected local ONNX model file.", "", ""},
}};

using BackgroundSession = std::shared_ptr<const SegmentationModel>;

// The image with its background removed (or filled with the settings' colour),
// RGBA. Unfilled, the colour is black where the mask is 0 (so that a format
// without alpha shows the removal) and the image's own colour everywhere else.
// Makes the settings' model the current selection; three attempts, the cache
// dropped after each failed one.
vips::VImage remove_background(const vips::VImage& image, const BatchSettings& settings);

// Loads the model into the cache (once until the cache is dropped); throws after
// three failed attempts.
void warmup_background_removal(const std::string& model_name = DEFAULT_BACKGROUND_MODEL,
                               const std::string& model_file = "");
// Drops the cached session, its model name and file, and the warmed-up flag.
void reset_background_session();
// The cached session for the current selection, loaded when needed.
BackgroundSession get_background_session();
// Prepares the model store for the current selection, then get_background_session.
BackgroundSession ensure_background_session();

// Creates the model store, points the front end at it and makes the model the
// current selection; returns the store folder.
std::filesystem::path prepare_background_model_home(const std::string& model_name = DEFAULT_BACKGROUND_MODEL,
                                                    const std::string& model_file = "");
// The current selection: a catalogue name ("u2net" when unset or unknown) and,
// for the manual entry, the model file (trimmed; empty when unset).
std::string get_background_model_name();
std::string get_background_model_file_path();
// Sets the selection: the name trimmed ("u2net" when not in the catalogue); the
// file with ~ expanded, made absolute with links resolved, forward slashes.
void set_background_model_name(const std::string& model_name, const std::string& model_file = "");

// The catalogue entry of the trimmed name, the "u2net" entry for any other.
const BackgroundModelMeta& get_background_model_meta(std::string_view model_name);
// Where the model file lies: for the manual entry the given file (~ expanded) or
// an empty path when it has no file name; otherwise in the store (created when
// missing). Never changes the selection or the cache.
std::filesystem::path get_background_model_path(const std::string& model_name,
                                                const std::string& model_file = "");
bool background_model_exists(const std::string& model_name, const std::string& model_file = "");

// Downloads a catalogue model into the store (through "<file>.part", renamed over
// an older file only on success) and returns its path. Progress gets (downloaded,
// total) per piece, total 0 while unknown, and finally (size, size). Throws
// std::invalid_argument for the manual entry.
std::filesystem::path download_background_model(const std::string& model_name,
                                                const DownloadProgress& progress = {},
                                                const CancelEventPtr& cancel = {});

// Tests: download catalogue files from `base` + "/" + file name instead of their
// published addresses; an empty base restores those.
void set_background_model_download_base(const std::string& base);

}  // namespace corvanta
