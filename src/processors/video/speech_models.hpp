// The speech-model store and the loaded-model cache: the catalogue of model
// sizes, the choice between a catalogue model and a user folder, the download
// folder in the hub cache layout, downloads with clean-up after a failure, and
// one cached model behind a re-entrant lock. Any thread; downloads and loads are
// serialised by the lock. Failures throw std::runtime_error with the user's message.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "events.hpp"
#include "models.hpp"
#include "processors/video/speech_recognizer.hpp"

namespace corvanta {

struct SubtitleModelInfo {
    std::string_view name;
    std::string_view label;
    std::string_view description;
};

inline constexpr std::string_view CUSTOM_SUBTITLE_MODEL = "custom";
inline constexpr std::string_view SUBTITLE_MODEL_FOLDER = "subtitle_generator";
inline constexpr std::string_view SUBTITLE_REPO_PREFIX = "Systran/faster-whisper-";
inline constexpr std::string_view SUBTITLE_REPO_FOLDER_PREFIX = "models--Systran--faster-whisper-";

inline constexpr std::array<SubtitleModelInfo, 8> SUBTITLE_MODELS = {{
    {"tiny", "tiny", "Fastest and smallest model; best for quick tests and very short, clear speech."},
    {"base", "base", "Lightweight entry model; okay for clean speech when speed matters more than accuracy."},
    {"small", "small", "Recommended default; balanced choice for general spoken audio and typical subtitle jobs."},
    {"medium", "medium", "Higher accuracy for harder speech, accents, and noisier audio; slower and heavier."},
    {"large", "large", "Best built-in accuracy for difficult or multilingual speech; much slower and heavier."},
    {"large-v3", "large-v3",
     "Newer large model with strong multilingual accuracy; very heavy and slower than smaller models."},
    {"large-v3-turbo", "large-v3-turbo",
     "Fast large-v3 variant; better than small/medium on hard speech while being lighter than full large-v3."},
    {"custom", "manual model folder", "Use a manually selected local CTranslate2 model directory."},
}};

// Trimmed and lower-cased; empty gives "small".
std::string normalize_subtitle_model_name(std::string_view name);
// True for a (normalised) name of the catalogue, "custom" included.
bool is_subtitle_catalog_model(std::string_view normalized_name);

// The cache key of the settings' model: the expanded manual folder, or a catalogue name.
std::string resolve_subtitle_model(const BatchSettings& settings);

// <application folder>/subtitle_generator, created when missing.
std::filesystem::path subtitle_model_download_root();
std::filesystem::path subtitle_catalog_repo_dir(std::string_view name);
std::string subtitle_catalog_repo_id(std::string_view name);
// The newest complete snapshot folder of a catalogue model, or none.
std::optional<std::filesystem::path> subtitle_catalog_snapshot_dir(std::string_view name);
bool subtitle_catalog_model_exists(std::string_view name);
// Deletes the model's repository folder; errors are ignored.
void cleanup_subtitle_model_download(std::string_view name);

// Downloads the catalogue model (and the voice-activity model when it is
// missing) into the download folder and returns its
// normalised name. On failure the model's folder is removed, the cache emptied
// and the download's error rethrown. Blocks until done; a set `cancel` ends it
// within about a second with the error "Download cancelled".
std::string download_subtitle_model(std::string_view name, const CancelEventPtr& cancel = {});

// The voice-activity model beside the speech models, fetched from a pinned
// release of its public repository.
inline constexpr std::string_view SUBTITLE_VAD_MODEL_FILE = "silero_vad.onnx";
inline constexpr std::string_view SUBTITLE_VAD_MODEL_URL =
    "https://raw.githubusercontent.com/snakers4/silero-vad/v5.1.2/src/silero_vad/data/silero_vad.onnx";
// The digest of the file at the pinned address; a download with another is refused.
inline constexpr std::string_view SUBTITLE_VAD_MODEL_SHA256 =
    "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";
std::filesystem::path subtitle_vad_model_path();
bool subtitle_vad_model_exists();
// Whether a run with these settings filters speech through the voice-activity model.
bool subtitle_vad_required(const BatchSettings& settings);
// Downloads the voice-activity model when it is missing (a partial file never
// takes the final name). Throws the download's error; `cancel` as above.
void download_subtitle_vad_model(const CancelEventPtr& cancel = {});
// Where the voice-activity model is fetched from and the digest it must have
// (empty: not checked); an empty address restores the pinned address and its
// digest (tests point it at a local server).
void set_subtitle_vad_model_url(std::string url, std::string sha256 = "");

// The settings' model, loaded once and cached until another key or a reset.
SpeechModelPtr load_whisper_model(const BatchSettings& settings);
void reset_whisper_model_cache();

}  // namespace corvanta
