#include <cmath>

#include "app/settings/form_record.hpp"
#include "number_text.hpp"

namespace corvanta {

const std::vector<FormFieldRow>& form_field_table() {
    using G = FormGather;
    using L = FormLoad;
    using A = FormAfter;
    static const std::vector<FormFieldRow> table = {
        // File selection and output.
        {"mode", "mode_var", G::unchanged, L::file_mode, ""},
        {"output_mode", "output_mode_var", G::unchanged, L::output_mode, ""},
        {"output_path", "output_path_var", G::trimmed, L::plain, ""},
        {"overwrite", "overwrite_var", G::unchanged, L::plain, ""},
        {"conflict_mode", "conflict_mode_var", G::unchanged, L::plain, ""},
        {"recursive_scan", "recursive_scan_var", G::unchanged, L::plain, ""},
        {"preserve_folder_structure", "preserve_structure_var", G::unchanged, L::plain, ""},
        {"create_preset_subfolder", "output_mode_var", G::preset_folder, L::skip, ""},
        {"ffmpeg_mode", "", G::record_default, L::skip, ""},
        {"ffmpeg_path", "", G::record_default, L::skip, ""},
        // Resize and crop.
        {"resize_enabled", "resize_enabled_var", G::unchanged, L::plain, ""},
        {"resize_mode", "resize_mode_var", G::unchanged, L::plain, ""},
        {"resize_value", "resize_value_var", G::whole_or, L::plain, "1080"},
        {"maintain_aspect", "maintain_aspect_var", G::unchanged, L::plain, ""},
        {"crop_ratio", "crop_ratio_var", G::unchanged, L::plain, ""},
        // Format and compression.
        {"format_enabled", "format_enabled_var", G::unchanged, L::plain, ""},
        {"target_format", "image_format_var", G::unchanged, L::skip, ""},
        {"image_target_format", "image_format_var", G::unchanged, L::image_format, ""},
        {"video_target_format", "video_format_var", G::unchanged, L::or_fallback, "mp4"},
        {"compression_enabled", "compression_enabled_var", G::unchanged, L::plain, ""},
        {"quality", "quality_var", G::truncated, L::plain, "", A::quality_label},
        {"lossless", "lossless_var", G::unchanged, L::plain, ""},
        {"target_filesize_kb", "target_filesize_var", G::whole_or, L::plain, "0"},
        // Watermark.
        {"watermark_enabled", "watermark_enabled_var", G::unchanged, L::plain, ""},
        {"watermark_type", "watermark_type_var", G::unchanged, L::plain, ""},
        {"watermark_text", "watermark_text_var", G::trimmed_or, L::plain, "Corvanta"},
        {"watermark_font_name", "watermark_font_name_var", G::trimmed_or, L::font, "Montserrat Medium"},
        {"watermark_font_size", "watermark_font_size_var", G::whole_or, L::plain, "32"},
        {"watermark_color", "watermark_color_var", G::trimmed_or, L::plain, "#ffffff"},
        {"watermark_stroke_mode", "watermark_stroke_mode_var", G::trimmed_or, L::plain, "transparent"},
        {"watermark_stroke_color", "watermark_stroke_color_var", G::trimmed_or, L::plain, "#000000"},
        {"watermark_background_mode", "watermark_background_mode_var", G::trimmed_or, L::plain,
         "transparent"},
        {"watermark_background_color", "watermark_background_color_var", G::trimmed_or, L::plain, "#000000"},
        {"watermark_background_padding", "watermark_background_padding_var", G::whole_or, L::plain, "6"},
        {"watermark_opacity", "watermark_opacity_var", G::truncated, L::plain, "", A::opacity_label},
        {"watermark_position", "watermark_position_var", G::unchanged, L::plain, ""},
        {"watermark_margin", "watermark_margin_var", G::whole_or, L::plain, "24"},
        {"watermark_image_path", "watermark_image_var", G::trimmed, L::plain, ""},
        {"watermark_scale_percent", "watermark_scale_var", G::whole_or, L::plain, "18"},
        {"watermark_text_image_layout", "watermark_layout_var", G::trimmed_or, L::plain, "right"},
        {"watermark_text_image_padding", "watermark_padding_var", G::whole_or, L::plain, "12"},
        {"watermark_apply_to", "watermark_apply_to_var", G::trimmed_or, L::plain, "image"},
        // Machine-wide background model: gathered, never loaded.
        {"background_removal_model_source", "bg_model_source_var", G::trimmed_or, L::skip, "catalog"},
        {"background_removal_model", "bg_model_var", G::bg_model, L::skip, "u2net"},
        {"background_removal_model_path", "bg_model_path_var", G::trimmed, L::skip, ""},
        // Rename.
        {"rename_enabled", "rename_enabled_var", G::unchanged, L::plain, ""},
        {"rename_pattern", "rename_pattern_var", G::trimmed_or, L::plain, "asset_{number:04d}"},
        {"starting_number", "start_number_var", G::whole_or, L::plain, "1"},
        {"numbering_step", "numbering_step_var", G::whole_or, L::plain, "1"},
        // Video export.
        {"video_resolution_preset", "video_resolution_var", G::unchanged, L::resolution, ""},
        {"video_aspect_ratio", "video_aspect_ratio_var", G::trimmed_or, L::or_fallback, "Original"},
        {"video_fps", "video_fps_var", G::fps, L::fps, ""},
        // Audio: the mode follows the three flags.
        {"video_mute_audio", "video_mute_audio_var", G::audio_mute, L::plain, ""},
        {"video_extract_audio", "video_extract_audio_var", G::unchanged, L::plain, ""},
        {"video_add_audio", "video_add_audio_var", G::audio_add, L::plain, "", A::audio_mode},
        {"video_audio_path", "video_audio_path_var", G::trimmed, L::plain, ""},
        {"video_audio_loop", "video_audio_loop_var", G::unchanged, L::plain, ""},
        // Source composition.
        {"video_source_strategy", "video_source_strategy_var", G::trimmed_or, L::plain, "none"},
        {"video_prepend_media_type", "video_prepend_type_var", G::trimmed_or, L::plain, "video"},
        {"video_prepend_path", "video_prepend_path_var", G::trimmed, L::plain, ""},
        {"video_prepend_image_effect", "video_prepend_effect_var", G::trimmed_or, L::plain, "none"},
        {"video_prepend_length", "video_prepend_length_var", G::number_or, L::plain, "3.0"},
        {"video_append_media_type", "video_append_type_var", G::trimmed_or, L::plain, "video"},
        {"video_append_path", "video_append_path_var", G::trimmed, L::plain, ""},
        {"video_append_image_effect", "video_append_effect_var", G::trimmed_or, L::plain, "none"},
        {"video_append_length", "video_append_length_var", G::number_or, L::plain, "3.0"},
        {"video_replace_media_type", "video_replace_type_var", G::trimmed_or, L::plain, "image"},
        {"video_replace_path", "video_replace_path_var", G::trimmed, L::plain, ""},
        {"video_replace_image_effect", "video_replace_effect_var", G::trimmed_or, L::plain, "none"},
        {"video_replace_length", "video_replace_length_var", G::number_or, L::plain, "5.0"},
        {"video_replace_match_source_length", "video_replace_match_length_var", G::always_true,
         L::always_true, ""},
        // Subtitles; the language controls follow the code once filter and music are in.
        {"subtitle_enabled", "subtitle_enabled_var", G::unchanged, L::plain, ""},
        {"subtitle_output_mode", "subtitle_output_mode_var", G::unchanged, L::plain, ""},
        {"subtitle_language", "subtitle_language_var", G::trimmed_or, L::plain, "auto"},
        {"subtitle_audio_filter", "subtitle_audio_filter_var", G::trimmed_or, L::plain, "off"},
        {"subtitle_music_handling", "subtitle_music_handling_var", G::trimmed_or, L::plain, "raw",
         A::subtitle_language},
        {"subtitle_model_source", "subtitle_model_source_var", G::trimmed_or, L::plain, "catalog"},
        {"subtitle_model", "subtitle_model_var", G::trimmed_or, L::plain, "small"},
        {"subtitle_model_path", "subtitle_model_path_var", G::trimmed, L::plain, ""},
        {"subtitle_position", "subtitle_position_var", G::trimmed_or, L::plain, "Bottom"},
        {"subtitle_font_name", "subtitle_font_name_var", G::trimmed_or, L::font, "Roboto Medium"},
        {"subtitle_color", "subtitle_color_var", G::trimmed_or, L::plain, "#ffffff"},
        {"subtitle_stroke_mode", "subtitle_stroke_mode_var", G::trimmed_or, L::plain, "color"},
        {"subtitle_stroke_color", "subtitle_stroke_color_var", G::trimmed_or, L::plain, "#000000"},
        {"subtitle_background_mode", "subtitle_background_mode_var", G::trimmed_or, L::plain, "transparent"},
        {"subtitle_background_color", "subtitle_background_color_var", G::trimmed_or, L::plain, "#000000"},
        {"subtitle_background_padding", "subtitle_background_padding_var", G::whole_or, L::plain, "6"},
        {"subtitle_font_size", "subtitle_font_size_var", G::whole_or, L::plain, "28"},
        // Trim: the stored switch loads as it is.
        {"trim_enabled", "trim_enabled_var", G::trim_switch, L::plain, ""},
        {"trim_start", "trim_start_var", G::number_or, L::plain, "0.0"},
        {"trim_end", "trim_end_var", G::number_or, L::plain, "0.0"},
        {"bitrate_kbps", "video_quality_var", G::bitrate, L::bitrate_profile, ""},
        // Frames and carried values.
        {"frame_extract_enabled", "frame_extract_enabled_var", G::unchanged, L::plain, ""},
        {"frame_mode", "frame_mode_var", G::unchanged, L::plain, ""},
        {"frame_every_seconds", "frame_every_seconds_var", G::whole_or, L::plain, "5"},
        {"specific_timestamps", "specific_timestamps_var", G::trimmed, L::plain, ""},
        {"watch_folder_enabled", "watch_folder_var", G::unchanged, L::plain, ""},
        {"threads", "threads_var", G::whole_or, L::plain, "4"},
        // Metadata.
        {"metadata_enabled", "metadata_enabled_var", G::unchanged, L::plain, ""},
        {"remove_exif", "remove_exif_var", G::unchanged, L::plain, ""},
        {"metadata_author", "metadata_author_var", G::trimmed, L::plain, ""},
        {"metadata_comment", "metadata_comment_var", G::trimmed, L::plain, ""},
        // Background removal: one switch for both flags, then the carried image flags.
        {"remove_background", "ai_bg_remove_var", G::unchanged, L::bg_switch, ""},
        {"ai_background_remove", "ai_bg_remove_var", G::unchanged, L::skip, ""},
        {"background_fill_mode", "bg_fill_mode_var", G::unchanged, L::or_fallback, "transparent"},
        {"background_fill_color", "bg_fill_color_var", G::trimmed_or, L::or_fallback, "#ffffff"},
        {"ai_upscale", "ai_upscale_var", G::unchanged, L::plain, ""},
        {"auto_color_correct", "auto_color_var", G::unchanged, L::plain, ""},
        {"gpu_acceleration", "gpu_accel_var", G::unchanged, L::plain, ""},
    };
    return table;
}

namespace {

// A JSON number's value, or nothing for other kinds (flags included).
bool number_of(const Json& v, double& out) {
    if (v.is_number_integer()) {
        out = static_cast<double>(v.get<long long>());
        return true;
    }
    if (v.is_number_unsigned()) {
        out = static_cast<double>(v.get<unsigned long long>());
        return true;
    }
    if (v.is_number_float()) {
        out = v.get<double>();
        return true;
    }
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0 : 0.0;
        return true;
    }
    return false;
}

}  // namespace

bool same_setting_value(const Json& a, const Json& b) {
    if (a.is_string() || b.is_string()) return a.is_string() && b.is_string() && a == b;
    double x = 0, y = 0;
    if (number_of(a, x) && number_of(b, y)) return x == y;
    return a == b;
}

std::vector<std::string> changed_setting_keys(const Json& before, const Json& after) {
    std::vector<std::string> keys;
    if (!after.is_object()) return keys;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const bool known = before.is_object() && before.contains(it.key());
        if (!known || !same_setting_value(before.at(it.key()), it.value())) keys.push_back(it.key());
    }
    return keys;
}

std::string form_text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_number_float()) return format_number(value.get<double>());
    if (value.is_null()) return "";
    return value.dump();
}

}  // namespace corvanta
