#include "app/settings/form_rows.hpp"

#include <algorithm>
#include <array>

#include "constants.hpp"
#include "processors/image/save_formats.hpp"

namespace corvanta::settings {

namespace {

constexpr std::array<std::string_view, 5> VIDEO_FORMAT_CHOICES = {"original", "mp4", "mov", "webm", "gif"};

using K = RowKind;
using A = Action;
using P = Part;

FormRow section(int row, std::string_view title, std::string_view help) {
    return {.grid_row = row, .kind = K::section, .label = title, .help = help};
}

FormRow check(int row, std::string_view text, std::string_view variable, std::string_view key,
              Action action = A::none) {
    FormRow r{.grid_row = row, .kind = K::check, .label = text, .variable = variable, .action = action};
    if (!key.empty()) r.registrations = {{key, P::field}};
    return r;
}

// A combobox of translated labels: the display companion of value_variable,
// which is the value variable with "display_" before its closing "var".
FormRow combo(int row, std::string_view label, std::string_view display, std::string_view value,
              const OptionTable& labels, int width, std::vector<Registration> registrations,
              Action action = A::none) {
    return {.grid_row = row,
            .kind = K::combo,
            .label = label,
            .variable = display,
            .value_variable = value,
            .labels = &labels,
            .width = width,
            .action = action,
            .registrations = std::move(registrations)};
}

FormRow value_combo(int row, std::string_view label, std::string_view variable,
                    std::span<const std::string_view> values, int width, std::string_view key) {
    return {.grid_row = row,
            .kind = K::value_combo,
            .label = label,
            .variable = variable,
            .values = values,
            .width = width,
            .registrations = {{key, P::field}}};
}

FormRow entry(int row, std::string_view label, std::string_view variable, int width, std::string_view key) {
    FormRow r{.grid_row = row, .kind = K::entry, .label = label, .variable = variable, .width = width};
    if (!key.empty()) r.registrations = {{key, P::field}};
    return r;
}

FormRow chooser(int row, std::string_view label, std::string_view variable, std::string_view button,
                Action action, std::vector<Registration> registrations) {
    return {.grid_row = row,
            .kind = K::chooser,
            .label = label,
            .variable = variable,
            .button = button,
            .action = action,
            .registrations = std::move(registrations)};
}

FormRow clip_chooser(int row, std::string_view label, std::string_view variable, Action action,
                     std::string_view title, std::string_view media_type, std::string_view key) {
    FormRow r = chooser(row, label, variable, "Browse", action, {{key, P::control}});
    r.chooser_title = title;
    r.media_type_variable = media_type;
    return r;
}

FormRow colour(int row, std::string_view label, std::string_view variable, Action action, int width,
               std::vector<Registration> registrations) {
    return {.grid_row = row,
            .kind = K::colour,
            .label = label,
            .variable = variable,
            .width = width,
            .button = "Pick color",
            .action = action,
            .registrations = std::move(registrations)};
}

FormRow slider(int row, std::string_view label, std::string_view variable, int from, int to,
               std::string_view value_label, std::vector<Registration> registrations) {
    return {.grid_row = row,
            .kind = K::slider,
            .label = label,
            .variable = variable,
            .registrations = std::move(registrations),
            .slider_from = from,
            .slider_to = to,
            .value_label_variable = value_label};
}

// Both registrations of a row whose control has a button beside it.
std::vector<Registration> with_button(std::string_view key) { return {{key, P::control}, {key, P::button}}; }

std::vector<FormRow> general_rows() {
    std::vector<FormRow> rows = {
        section(0, "File Processing", "build_file_processing_help_message"),
        check(1, "Recursive", "recursive_scan_var", "recursive_scan"),
        check(2, "Keep folders", "preserve_structure_var", "preserve_folder_structure"),
        combo(3, "Process files", "mode_display_var", "mode_var", MODE_LABELS, 18, {{"mode", P::field}},
              A::mode_display_change),
        entry(4, "Selector pattern", "file_pattern_var", 0, "file_pattern"),
        section(5, "Output Control", "build_output_control_help_message"),
        combo(6, "Output Control", "output_mode_display_var", "output_mode_var", OUTPUT_MODE_LABELS, 18,
              {{"output_mode", P::field}}, A::output_mode_display_change),
        // The output folder is a settings field but no preset ever sets it: not registered.
        chooser(7, "Custom path", "output_path_var", "Select folder", A::choose_output_path, {}),
        combo(8, "Existing file handling", "conflict_mode_display_var", "conflict_mode_var",
              CONFLICT_MODE_LABELS, 22, {{"conflict_mode", P::field}}),
        section(9, "Rename", "build_rename_help_message"),
        check(10, "Rename", "rename_enabled_var", "rename_enabled"),
        entry(11, "Pattern", "rename_pattern_var", 0, "rename_pattern"),
        entry(12, "Start number", "start_number_var", 10, "starting_number"),
        entry(13, "Step", "numbering_step_var", 10, "numbering_step"),
        section(14, "Watermark", "build_watermark_help_message"),
        check(15, "Apply watermark", "watermark_enabled_var", "watermark_enabled"),
        combo(16, "Apply to", "watermark_apply_to_display_var", "watermark_apply_to_var",
              WATERMARK_TARGET_LABELS, 22, {{"watermark_apply_to", P::field}}),
        combo(17, "Watermark type", "watermark_type_display_var", "watermark_type_var", WATERMARK_TYPE_LABELS,
              12, {{"watermark_type", P::field}}, A::watermark_type_change),
        entry(18, "Watermark text", "watermark_text_var", 0, "watermark_text"),
        chooser(19, "Watermark image", "watermark_image_var", "Select image", A::choose_watermark,
                with_button("watermark_image_path")),
        entry(20, "Watermark scale (%)", "watermark_scale_var", 10, "watermark_scale_percent"),
        value_combo(21, "Text font", "watermark_font_name_var", FONT_CHOICES, 18, "watermark_font_name"),
        colour(22, "Text color", "watermark_color_var", A::choose_watermark_color, 12,
               with_button("watermark_color")),
        combo(23, "Stroke", "watermark_stroke_mode_display_var", "watermark_stroke_mode_var",
              BACKGROUND_FILL_MODE_LABELS, 12, {{"watermark_stroke_mode", P::field}}),
        colour(24, "Stroke color", "watermark_stroke_color_var", A::choose_watermark_stroke_color, 12,
               with_button("watermark_stroke_color")),
        combo(25, "Background", "watermark_background_mode_display_var", "watermark_background_mode_var",
              BACKGROUND_FILL_MODE_LABELS, 12, {{"watermark_background_mode", P::field}}),
        colour(26, "Background color", "watermark_background_color_var", A::choose_watermark_background_color,
               12, with_button("watermark_background_color")),
        entry(27, "Background padding (px)", "watermark_background_padding_var", 10,
              "watermark_background_padding"),
        entry(28, "Text size (px)", "watermark_font_size_var", 10, "watermark_font_size"),
        combo(29, "Text + image layout", "watermark_layout_display_var", "watermark_layout_var",
              WATERMARK_LAYOUT_LABELS, 22, {{"watermark_text_image_layout", P::field}}),
        entry(30, "Text + image padding (px)", "watermark_padding_var", 10, "watermark_text_image_padding"),
        combo(31, "Watermark position", "watermark_position_display_var", "watermark_position_var",
              WATERMARK_POSITION_LABELS, 18, {{"watermark_position", P::field}}),
        slider(32, "Opacity", "watermark_opacity_var", 5, 100, "watermark_opacity_value_var",
               {{"watermark_opacity", P::control}, {"watermark_opacity", P::value_label}}),
        entry(33, "Edge margin (px)", "watermark_margin_var", 10, "watermark_margin"),
        section(34, "Compatibility", "build_compatibility_help_message"),
        {.grid_row = 35,
         .kind = K::action,
         .label = "Run compatibility check",
         .action = A::compatibility_check},
    };
    return rows;
}

std::vector<FormRow> image_rows() {
    std::vector<FormRow> rows = {
        section(0, "Resize and Crop", "build_resize_help_message"),
        check(1, "Resize", "resize_enabled_var", "resize_enabled"),
        combo(2, "Resize mode", "resize_mode_display_var", "resize_mode_var", RESIZE_MODE_LABELS, 12,
              {{"resize_mode", P::field}}),
        {.grid_row = 3,
         .kind = K::framed_entry,
         .label_variable = "resize_value_label_var",
         .variable = "resize_value_var",
         .width = 8,
         .registrations = {{"resize_value", P::control}}},
        // maintain_aspect, quality and lossless have controls but no registration.
        check(4, "Maintain aspect ratio", "maintain_aspect_var", ""),
        combo(5, "Crop ratio", "crop_ratio_display_var", "crop_ratio_var", CROP_RATIO_LABELS, 12,
              {{"crop_ratio", P::field}}),
        section(6, "Format and Compression", "build_format_compression_help_message"),
        check(7, "Convert images", "format_enabled_var", "format_enabled"),
        value_combo(8, "Target format", "image_format_var", IMAGE_FORMAT_CHOICES, 12, "image_target_format"),
        check(9, "Compress", "compression_enabled_var", "compression_enabled"),
        slider(10, "Quality", "quality_var", 10, 100, "quality_value_var", {}),
        check(11, "Lossless mode", "lossless_var", ""),
        entry(12, "Target size KB", "target_filesize_var", 10, "target_filesize_kb"),
        section(13, "Background Removal", "build_background_removal_help_message"),
        check(14, "Background Removal", "ai_bg_remove_var", "remove_background"),
        combo(15, "Apply background", "bg_fill_mode_display_var", "bg_fill_mode_var",
              BACKGROUND_FILL_MODE_LABELS, 12, {{"background_fill_mode", P::field}}),
        colour(16, "Background color", "bg_fill_color_var", A::choose_background_color, 0,
               {{"background_fill_color", P::control}}),
        section(17, "Metadata", "build_metadata_help_message"),
        check(18, "Remove EXIF data", "remove_exif_var", "remove_exif"),
        check(19, "Write metadata", "metadata_enabled_var", "metadata_enabled", A::toggle_metadata),
        {.grid_row = 20,
         .kind = K::entry_stack,
         .label = "Author / Creator",
         .registrations = {{"metadata_author", P::child0}, {"metadata_comment", P::child1}},
         .items = {{.label = "Author", .variable = "metadata_author_var"},
                   {.label = "Creator", .variable = "metadata_comment_var"}}},
    };
    return rows;
}

std::vector<FormRow> video_rows() {
    std::vector<FormRow> rows = {
        section(0, "Video Export", "build_video_export_help_message"),
        value_combo(1, "Target format", "video_format_var", VIDEO_FORMAT_CHOICES, 12, "video_target_format"),
        // The record stores the bitrate the profile yields.
        combo(2, "Optimize video", "video_quality_display_var", "video_quality_var", VIDEO_QUALITY_LABELS, 16,
              {{"bitrate_kbps", P::field}}),
        {.grid_row = 3,
         .kind = K::combo_stack,
         .registrations = {{"video_fps", P::child0},
                           {"video_resolution_preset", P::child1},
                           {"video_aspect_ratio", P::child2}},
         .items = {{"Frame rate", "video_fps_display_var", "video_fps_var", &VIDEO_FPS_LABELS, 10},
                   {"Resolution preset", "video_resolution_display_var", "video_resolution_var",
                    &VIDEO_RESOLUTION_LABELS, 18},
                   {"Aspect ratio", "video_aspect_ratio_display_var", "video_aspect_ratio_var",
                    &VIDEO_ASPECT_RATIO_LABELS, 12}}},
        section(4, "Source Composition", "build_source_composition_help_message"),
        combo(5, "Composition mode", "video_source_strategy_display_var", "video_source_strategy_var",
              VIDEO_SOURCE_STRATEGY_LABELS, 20, {{"video_source_strategy", P::field}}),
        combo(6, "Prepend type", "video_prepend_type_display_var", "video_prepend_type_var",
              MEDIA_TYPE_LABELS, 16, {{"video_prepend_media_type", P::field}}),
        clip_chooser(7, "Prepend file", "video_prepend_path_var", A::choose_prepend_path,
                     "Select prepend media", "video_prepend_type_var", "video_prepend_path"),
        entry(8, "Prepend image length (s)", "video_prepend_length_var", 10, "video_prepend_length"),
        combo(9, "Prepend image effect", "video_prepend_effect_display_var", "video_prepend_effect_var",
              IMAGE_EFFECT_LABELS, 20, {{"video_prepend_image_effect", P::field}}),
        combo(10, "Append type", "video_append_type_display_var", "video_append_type_var", MEDIA_TYPE_LABELS,
              16, {{"video_append_media_type", P::field}}),
        clip_chooser(11, "Append file", "video_append_path_var", A::choose_append_path, "Select append media",
                     "video_append_type_var", "video_append_path"),
        entry(12, "Append image length (s)", "video_append_length_var", 10, "video_append_length"),
        combo(13, "Append image effect", "video_append_effect_display_var", "video_append_effect_var",
              IMAGE_EFFECT_LABELS, 20, {{"video_append_image_effect", P::field}}),
        // One widget under two keys: a preset that changes only the length matching highlights it too.
        combo(14, "Replace type", "video_replace_type_display_var", "video_replace_type_var",
              MEDIA_TYPE_LABELS, 16,
              {{"video_replace_media_type", P::field}, {"video_replace_match_source_length", P::field}}),
        clip_chooser(15, "Replace file", "video_replace_path_var", A::choose_replace_path,
                     "Select replacement media", "video_replace_type_var", "video_replace_path"),
        combo(16, "Replace image effect", "video_replace_effect_display_var", "video_replace_effect_var",
              IMAGE_EFFECT_LABELS, 20, {{"video_replace_image_effect", P::field}}),
        {.grid_row = 17,
         .kind = K::section,
         .label = "Trim",
         .help_text = "Trim video removes content from start and/or end during export."},
        check(18, "Trim video", "trim_enabled_var", "trim_enabled"),
        entry(19, "Trim start (s)", "trim_start_var", 10, "trim_start"),
        entry(20, "Trim end (s)", "trim_end_var", 10, "trim_end"),
        section(21, "Audio", "build_audio_help_message"),
        // No selection handler: the write trace on the display companion stores the mode.
        combo(22, "Audio mode", "video_audio_mode_display_var", "", AUDIO_MODE_LABELS, 24,
              {{"video_mute_audio", P::field}, {"video_add_audio", P::field}}),
        combo(23, "Added audio playback", "video_audio_loop_mode_display_var", "video_audio_loop_var",
              AUDIO_LOOP_MODE_LABELS, 24, {{"video_audio_loop", P::field}}, A::audio_loop_change),
        chooser(24, "Audio file", "video_audio_path_var", "Browse", A::choose_video_audio_path,
                {{"video_audio_path", P::control}}),
        check(25, "Extract audio", "video_extract_audio_var", "video_extract_audio"),
        section(26, "Subtitles", "build_subtitles_help_message"),
        check(27, "Generate subtitles", "subtitle_enabled_var", "subtitle_enabled"),
        combo(28, "Subtitle output", "subtitle_output_mode_display_var", "subtitle_output_mode_var",
              SUBTITLE_OUTPUT_LABELS, 24, {{"subtitle_output_mode", P::field}}),
        {.grid_row = 29,
         .kind = K::language,
         .label = "Language",
         .variable = "subtitle_language_display_var",
         .width = 20,
         .registrations = {{"subtitle_language", P::field}}},
        {.grid_row = 30,
         .kind = K::framed_entry,
         .label = "Language code",
         .variable = "subtitle_custom_language_var",
         .width = 14},
        combo(31, "Speech filter", "subtitle_audio_filter_display_var", "subtitle_audio_filter_var",
              SUBTITLE_AUDIO_FILTER_LABELS, 20, {{"subtitle_audio_filter", P::field}}),
        combo(32, "Music handling", "subtitle_music_handling_display_var", "subtitle_music_handling_var",
              SUBTITLE_MUSIC_HANDLING_LABELS, 28, {{"subtitle_music_handling", P::field}}),
        combo(34, "Subtitle position", "subtitle_position_display_var", "subtitle_position_var",
              SUBTITLE_POSITION_LABELS, 14, {{"subtitle_position", P::field}}),
        value_combo(35, "Subtitle font", "subtitle_font_name_var", FONT_CHOICES, 18, "subtitle_font_name"),
        colour(36, "Subtitle color", "subtitle_color_var", A::choose_subtitle_color, 12,
               {{"subtitle_color", P::control}}),
        combo(37, "Stroke", "subtitle_stroke_mode_display_var", "subtitle_stroke_mode_var",
              BACKGROUND_FILL_MODE_LABELS, 12, {{"subtitle_stroke_mode", P::field}}),
        colour(38, "Subtitle stroke color", "subtitle_stroke_color_var", A::choose_subtitle_stroke_color, 12,
               with_button("subtitle_stroke_color")),
        combo(39, "Background", "subtitle_background_mode_display_var", "subtitle_background_mode_var",
              BACKGROUND_FILL_MODE_LABELS, 12, {{"subtitle_background_mode", P::field}}),
        colour(40, "Subtitle background color", "subtitle_background_color_var",
               A::choose_subtitle_background_color, 12, with_button("subtitle_background_color")),
        entry(41, "Background padding", "subtitle_background_padding_var", 10, "subtitle_background_padding"),
        entry(42, "Subtitle size", "subtitle_font_size_var", 10, "subtitle_font_size"),
        section(43, "Frames", "build_frames_help_message"),
        check(44, "Extract frames", "frame_extract_enabled_var", "frame_extract_enabled"),
        combo(45, "Frame mode", "frame_mode_display_var", "frame_mode_var", FRAME_MODE_LABELS, 18,
              {{"frame_mode", P::field}}),
        {.grid_row = 46,
         .kind = K::entry,
         .label_variable = "frame_every_label_var",
         .variable = "frame_every_seconds_var",
         .width = 10,
         .registrations = {{"frame_every_seconds", P::field}}},
    };
    return rows;
}

using M = Member;

std::vector<GroupMember> wholes(std::initializer_list<int> rows) {
    std::vector<GroupMember> members;
    for (int row : rows) members.push_back({row, M::whole});
    return members;
}

std::vector<GroupMember> whole_range(int first, int last) {
    std::vector<GroupMember> members;
    for (int row = first; row <= last; ++row) members.push_back({row, M::whole});
    return members;
}

}  // namespace

const std::vector<FormRow>& page_rows(Page page) {
    static const std::vector<FormRow> general = general_rows();
    static const std::vector<FormRow> image = image_rows();
    static const std::vector<FormRow> video = video_rows();
    switch (page) {
        case Page::general:
            return general;
        case Page::image:
            return image;
        case Page::video:
            break;
    }
    return video;
}

std::span<const Page> all_pages() {
    static constexpr std::array<Page, 3> pages = {Page::general, Page::image, Page::video};
    return pages;
}

std::string_view page_name(Page page) {
    switch (page) {
        case Page::general:
            return "general";
        case Page::image:
            return "image";
        case Page::video:
            break;
    }
    return "video";
}

const FormRow* find_row(Page page, int grid_row) {
    const auto& rows = page_rows(page);
    auto it =
        std::find_if(rows.begin(), rows.end(), [&](const FormRow& r) { return r.grid_row == grid_row; });
    return it == rows.end() ? nullptr : &*it;
}

const std::vector<WidgetGroup>& widget_groups() {
    static const std::vector<WidgetGroup> groups = {
        {"pattern_widgets", Page::general, wholes({4})},
        // Enabled and disabled, never hidden: the entries alone, without captions.
        {"rename_option_widgets", Page::general, {{11, M::field}, {12, M::field}, {13, M::field}}},
        {"resize_option_widgets", Page::image, wholes({2, 3, 4, 5})},
        {"format_option_widgets", Page::image, wholes({8})},
        {"compression_option_widgets", Page::image, wholes({10, 11, 12})},
        {"compression_lossy_widgets",
         Page::image,
         {{10, M::label}, {10, M::control}, {10, M::value_label}, {12, M::label}, {12, M::field}}},
        {"watermark_option_widgets", Page::general, whole_range(16, 33)},
        {"watermark_text_widgets", Page::general, wholes({18, 21, 22, 23, 24, 25, 26, 27, 28})},
        {"watermark_image_widgets", Page::general, wholes({19, 20})},
        {"watermark_both_widgets", Page::general, wholes({29, 30})},
        {"watermark_stroke_color_widgets", Page::general, wholes({24})},
        {"watermark_background_color_widgets", Page::general, wholes({26})},
        {"watermark_background_padding_widgets", Page::general, wholes({27})},
        {"bg_remove_option_widgets", Page::image, wholes({15})},
        {"bg_remove_color_widgets", Page::image, wholes({16})},
        {"metadata_option_widgets", Page::image, wholes({20})},
        {"trim_option_widgets", Page::video, wholes({19, 20})},
        {"frame_option_widgets", Page::video, wholes({45, 46})},
        // The file row first, then the playback row.
        {"video_add_audio_widgets", Page::video, wholes({24, 23})},
        {"video_source_strategy_widgets", Page::video, wholes({5})},
        {"video_prepend_widgets", Page::video, wholes({6, 7})},
        {"video_prepend_image_widgets", Page::video, wholes({8, 9})},
        {"video_append_widgets", Page::video, wholes({10, 11})},
        {"video_append_image_widgets", Page::video, wholes({12, 13})},
        {"video_replace_widgets", Page::video, wholes({14, 15})},
        {"video_replace_image_widgets", Page::video, wholes({16})},
        {"subtitle_option_widgets", Page::video, wholes({28, 29, 31, 32})},
        {"subtitle_custom_language_widgets", Page::video, wholes({30})},
        {"subtitle_burn_style_widgets", Page::video, whole_range(34, 42)},
        {"subtitle_stroke_color_widgets", Page::video, wholes({38})},
        {"subtitle_background_color_widgets", Page::video, wholes({40})},
        {"subtitle_background_padding_widgets", Page::video, wholes({41})},
    };
    return groups;
}

const WidgetGroup* find_group(std::string_view name) {
    const auto& groups = widget_groups();
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const WidgetGroup& g) { return g.name == name; });
    return it == groups.end() ? nullptr : &*it;
}

const std::vector<WidgetAttribute>& widget_attributes() {
    static const std::vector<WidgetAttribute> attributes = {
        {"pattern_label", Page::general, 4, M::label},
        {"pattern_entry", Page::general, 4, M::field},
        {"output_path_label", Page::general, 7, M::label},
        {"output_path_frame", Page::general, 7, M::field},
        {"maintain_aspect_widget", Page::image, 4, M::field},
        {"metadata_author_widget", Page::image, 20, M::child0},
        {"subtitle_custom_language_entry", Page::video, 30, M::control},
    };
    return attributes;
}

std::vector<PlannedRegistration> registry_plan() {
    std::vector<PlannedRegistration> plan;
    for (Page page : all_pages()) {
        for (const FormRow& row : page_rows(page)) {
            for (const Registration& r : row.registrations)
                plan.push_back({r.key, page, row.grid_row, r.part});
        }
    }
    return plan;
}

}  // namespace corvanta::settings
