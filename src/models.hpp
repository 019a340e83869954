// The settings record of one batch run and the result record of one file.
// Plain values: copy freely, share across threads only as copies.
// from_dict never fails: unknown keys are dropped, missing keys default.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanta {

using Json = nlohmann::ordered_json;

// The model choice a settings record starts with; a reader of a stored choice
// that is empty takes it as well. A user's own background model file is stored
// under the model name CUSTOM_BACKGROUND_MODEL.
inline constexpr const char* DEFAULT_MODEL_SOURCE = "catalog";
inline constexpr const char* DEFAULT_BACKGROUND_MODEL = "u2net";
inline constexpr const char* CUSTOM_BACKGROUND_MODEL = "u2net_custom";
inline constexpr const char* DEFAULT_SUBTITLE_MODEL = "small";

// The fields of BatchSettings in their stored order: X(kind, name, default).
// Kinds: TEXT (std::string), FLAG (bool), WHOLE (int), NUMBER (double).
#define CORVANTA_BATCH_SETTINGS_FIELDS(X) \
    X(TEXT, mode, "all") \
    X(TEXT, output_mode, "new_folder") \
    X(TEXT, output_path, "") \
    X(FLAG, overwrite, false) \
    X(TEXT, conflict_mode, "rename") \
    X(FLAG, recursive_scan, true) \
    X(FLAG, preserve_folder_structure, false) \
    X(FLAG, create_preset_subfolder, false) \
    X(TEXT, ffmpeg_mode, "bundled") \
    X(TEXT, ffmpeg_path, "") \
    X(FLAG, resize_enabled, true) \
    X(TEXT, resize_mode, "width") \
    X(WHOLE, resize_value, 1080) \
    X(FLAG, maintain_aspect, true) \
    X(TEXT, crop_ratio, "Original") \
    X(FLAG, format_enabled, true) \
    X(TEXT, target_format, "jpg") \
    X(TEXT, image_target_format, "jpg") \
    X(TEXT, video_target_format, "mp4") \
    X(FLAG, compression_enabled, true) \
    X(WHOLE, quality, 82) \
    X(FLAG, lossless, false) \
    X(WHOLE, target_filesize_kb, 0) \
    X(FLAG, watermark_enabled, false) \
    X(TEXT, watermark_type, "text") \
    X(TEXT, watermark_text, "Corvanta") \
    X(TEXT, watermark_font_name, "Montserrat Medium") \
    X(WHOLE, watermark_font_size, 32) \
    X(TEXT, watermark_color, "#ffffff") \
    X(TEXT, watermark_stroke_mode, "transparent") \
    X(TEXT, watermark_stroke_color, "#000000") \
    X(TEXT, watermark_background_mode, "transparent") \
    X(TEXT, watermark_background_color, "#000000") \
    X(WHOLE, watermark_background_padding, 6) \
    X(WHOLE, watermark_opacity, 48) \
    X(TEXT, watermark_position, "Bottom Right") \
    X(WHOLE, watermark_margin, 24) \
    X(TEXT, watermark_image_path, "") \
    X(WHOLE, watermark_scale_percent, 18) \
    X(TEXT, watermark_text_image_layout, "right") \
    X(WHOLE, watermark_text_image_padding, 12) \
    X(TEXT, watermark_apply_to, "image") \
    X(FLAG, remove_background, false) \
    X(TEXT, background_removal_model_source, DEFAULT_MODEL_SOURCE) \
    X(TEXT, background_removal_model, DEFAULT_BACKGROUND_MODEL) \
    X(TEXT, background_removal_model_path, "") \
    X(TEXT, background_fill_mode, "transparent") \
    X(TEXT, background_fill_color, "#ffffff") \
    X(FLAG, rename_enabled, false) \
    X(TEXT, rename_pattern, "asset_{number:04d}") \
    X(WHOLE, starting_number, 1) \
    X(WHOLE, numbering_step, 1) \
    X(TEXT, video_resolution_preset, "original") \
    X(TEXT, video_aspect_ratio, "Original") \
    X(WHOLE, video_fps, 30) \
    X(FLAG, video_mute_audio, false) \
    X(FLAG, video_extract_audio, false) \
    X(FLAG, video_add_audio, false) \
    X(TEXT, video_audio_path, "") \
    X(FLAG, video_audio_loop, true) \
    X(TEXT, video_source_strategy, "none") \
    X(TEXT, video_prepend_media_type, "video") \
    X(TEXT, video_prepend_path, "") \
    X(TEXT, video_prepend_image_effect, "none") \
    X(NUMBER, video_prepend_length, 3.0) \
    X(TEXT, video_append_media_type, "video") \
    X(TEXT, video_append_path, "") \
    X(TEXT, video_append_image_effect, "none") \
    X(NUMBER, video_append_length, 3.0) \
    X(TEXT, video_replace_media_type, "image") \
    X(TEXT, video_replace_path, "") \
    X(TEXT, video_replace_image_effect, "none") \
    X(NUMBER, video_replace_length, 5.0) \
    X(FLAG, video_replace_match_source_length, true) \
    X(FLAG, subtitle_enabled, false) \
    X(TEXT, subtitle_output_mode, "burn_in") \
    X(TEXT, subtitle_language, "auto") \
    X(TEXT, subtitle_model_source, DEFAULT_MODEL_SOURCE) \
    X(TEXT, subtitle_model, DEFAULT_SUBTITLE_MODEL) \
    X(TEXT, subtitle_model_path, "") \
    X(TEXT, subtitle_position, "Bottom") \
    X(TEXT, subtitle_font_name, "Roboto Medium") \
    X(TEXT, subtitle_color, "#ffffff") \
    X(TEXT, subtitle_stroke_mode, "color") \
    X(TEXT, subtitle_stroke_color, "#000000") \
    X(TEXT, subtitle_background_mode, "transparent") \
    X(TEXT, subtitle_background_color, "#000000") \
    X(WHOLE, subtitle_background_padding, 6) \
    X(WHOLE, subtitle_font_size, 28) \
    X(TEXT, subtitle_audio_filter, "off") \
    X(TEXT, subtitle_music_handling, "raw") \
    X(FLAG, trim_enabled, false) \
    X(NUMBER, trim_start, 0.0) \
    X(NUMBER, trim_end, 0.0) \
    X(WHOLE, bitrate_kbps, 2200) \
    X(FLAG, frame_extract_enabled, false) \
    X(TEXT, frame_mode, "thumbnail") \
    X(WHOLE, frame_every_seconds, 5) \
    X(TEXT, specific_timestamps, "") \
    X(FLAG, watch_folder_enabled, false) \
    X(WHOLE, threads, 4) \
    X(FLAG, metadata_enabled, false) \
    X(FLAG, remove_exif, false) \
    X(TEXT, metadata_author, "") \
    X(TEXT, metadata_comment, "") \
    X(FLAG, ai_background_remove, false) \
    X(FLAG, ai_upscale, false) \
    X(FLAG, auto_color_correct, false) \
    X(FLAG, gpu_acceleration, false) \

#define CORVANTA_FIELD_TYPE_TEXT std::string
#define CORVANTA_FIELD_TYPE_FLAG bool
#define CORVANTA_FIELD_TYPE_WHOLE int
#define CORVANTA_FIELD_TYPE_NUMBER double

struct BatchSettings {
#define CORVANTA_DECLARE_FIELD(kind, name, value) CORVANTA_FIELD_TYPE_##kind name = value;
    CORVANTA_BATCH_SETTINGS_FIELDS(CORVANTA_DECLARE_FIELD)
#undef CORVANTA_DECLARE_FIELD

    // All 109 fields in field order. A value read by from_dict with another JSON
    // type than its field's (a text "1080" for resize_value) is written back as it
    // was read, as long as the field still holds what it was converted to.
    Json to_dict() const;
    // Known field names are taken, other keys dropped, missing fields default.
    // Values of another type are converted for the typed field the way readers
    // convert them (whole numbers by safe_int, numbers by safe_float, flags by
    // truthiness, texts from their JSON text) and remembered for to_dict.
    static BatchSettings from_dict(const Json& data);

    // The field names in order.
    static const std::vector<std::string>& field_names();

    bool operator==(const BatchSettings& other) const { return to_dict() == other.to_dict(); }

private:
    struct RawValue {
        Json original;   // as read
        Json converted;  // what the typed field was given
    };
    std::map<std::string, RawValue> raw_values_;
};

struct FileJobResult {
    std::string source_path;
    std::string output_path;
    bool success = false;
    std::string message;
    std::string processed_at;
    long long before_size = 0;
    long long after_size = 0;
    double duration_seconds = 0.0;
    std::vector<std::string> warnings;

    FileJobResult() = default;
    explicit FileJobResult(std::string source) : source_path(std::move(source)) {}

    // Marks the file failed with message: no output is claimed for it.
    void fail(std::string failure) {
        success = false;
        message = std::move(failure);
        output_path.clear();
        after_size = 0;
    }
};

// Messages of results that other parts of the program compare against.
inline constexpr const char* MSG_PROCESSED = "Processed";
inline constexpr const char* MSG_PROCESSED_AUDIO = "Processed + audio extracted";
inline constexpr const char* MSG_SKIPPED_EXISTING = "Skipped existing file";
inline constexpr const char* MSG_SKIPPED_MODE = "Skipped by mode filter";
inline constexpr const char* MSG_CANCELLED = "Batch cancelled by user";
inline constexpr const char* MSG_ENGINE_NOT_STARTED = "The image library could not start, so no file can be processed";

}  // namespace corvanta
