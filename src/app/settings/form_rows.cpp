/*
 * Builds the settings form as data: three page tables of rows (general, image, video), lookups
 * over those rows, named widget groups, widget attributes and a registration plan. Small helpers
 * turn a label, a state variable and optional registration keys into each FormRow. Every lookup,
 * group member and plan entry refers to a row by row_name, so a row's name is the link that ties
 * these tables together. The page tables are function-local statics that are built once on first
 * use and then shared. A combo whose option variable has no label table throws while that build is
 * running.
 */
#include "app/settings/form_rows.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/state_variables.hpp"
#include "constants.hpp"
#include "processors/image/save_formats.hpp"

namespace corvanta::settings {

namespace {

using K = RowKind;
using A = Action;
using P = Part;

FormRow section(std::string_view title, std::string_view help) {
    // Only kind, label and help are set. With no variable or items, row_name gives the section its
    // title as its name.
    return {.kind = K::section, .label = title, .help = help};
}

FormRow check(std::string_view text, std::string_view variable, std::string_view key,
              Action action = A::none) {
    // An empty key leaves the row unregistered, as with maintain_aspect_var and lossless_var.
    // Otherwise the row gets one registration of its whole field.
    FormRow r{.kind = K::check, .label = text, .variable = variable, .action = action};
    if (!key.empty()) r.registrations = {{key, P::field}};
    return r;
}

// The state-variable row of an option variable: its display companion and label table.
const StateVariableRow& option_variable(std::string_view value) {
    // Returns the first table row that has this name and a label table. A row with the same name
    // but no labels is skipped rather than returned.
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.name == value && row.labels != nullptr) return row;
    }
    // This throw happens while a page table is being built, so a misspelled combo variable
    // surfaces on the first call to page_rows. The throw also escapes from any caller that reaches
    // page_rows, such as widget_groups through span_of.
    throw std::logic_error("no option variable " + std::string(value));
}

// A combobox of translated labels: it shows the option variable's display
// companion in the labels of its table, and a selection writes the variable.
FormRow combo(std::string_view label, std::string_view value, int width,
              std::vector<Registration> registrations, Action action = A::none) {
    // The widget shows and edits the companion, while value_variable keeps the option variable's
    // name. row_name prefers that name, so combo("Process files", "mode_var", …) is found as
    // "mode_var" and not by its companion.
    const StateVariableRow& option = option_variable(value);
    return {.kind = K::combo,
            .label = label,
            .variable = option.companion,
            .value_variable = value,
            .labels = option.labels,
            .width = width,
            .action = action,
            .registrations = std::move(registrations)};
}

// The same combobox without a selection handler: a write trace on the companion stores the value.
FormRow traced_combo(std::string_view label, std::string_view value, int width,
                     std::vector<Registration> registrations) {
    // Clearing value_variable changes the row's name: row_name now returns the companion.
    // offered_values also no longer finds this row's labels under the option variable's name.
    // Group and lookup entries for such a row must use the companion.
    FormRow r = combo(label, value, width, std::move(registrations));
    r.value_variable = {};
    return r;
}

StackItem option_item(std::string_view label, std::string_view value, int width) {
    // Reads the same state-variable row as combo, so a stack entry gets the same companion, label
    // table and option-variable name as a standalone combo would.
    const StateVariableRow& option = option_variable(value);
    return {label, option.companion, value, option.labels, width};
}

FormRow value_combo(std::string_view label, std::string_view variable,
                    std::span<const std::string_view> values, int width, std::string_view key) {
    // The values are a fixed span, not a label table. offered_values returns them as they stand
    // when asked for this row's variable. Unlike check and entry, the key is registered without
    // testing whether it is empty.
    return {.kind = K::value_combo,
            .label = label,
            .variable = variable,
            .values = values,
            .width = width,
            .registrations = {{key, P::field}}};
}

FormRow entry(std::string_view label, std::string_view variable, int width, std::string_view key) {
    // Width 0 is passed for the free-text entries (pattern, rename pattern, watermark text). The
    // registration follows the same empty-key rule as check.
    FormRow r{.kind = K::entry, .label = label, .variable = variable, .width = width};
    if (!key.empty()) r.registrations = {{key, P::field}};
    return r;
}

FormRow chooser(std::string_view label, std::string_view variable, std::string_view button,
                Action action, std::vector<Registration> registrations) {
    return {.kind = K::chooser,
            .label = label,
            .variable = variable,
            .button = button,
            .action = action,
            .registrations = std::move(registrations)};
}

FormRow clip_chooser(std::string_view label, std::string_view variable, Action action,
                     std::string_view title, std::string_view media_type, std::string_view key) {
    // Only the control part is registered, although the chooser also has a "Browse" button.
    // media_type_variable names the type combo that sits above the chooser on the same page.
    FormRow r = chooser(label, variable, "Browse", action, {{key, P::control}});
    r.chooser_title = title;
    r.media_type_variable = media_type;
    return r;
}

FormRow colour(std::string_view label, std::string_view variable, Action action, int width,
               std::vector<Registration> registrations) {
    // Every colour row gets the fixed button text "Pick color". Callers pass with_button(key) when
    // the button needs its own registration, or a single control registration when it doesn't.
    return {.kind = K::colour,
            .label = label,
            .variable = variable,
            .width = width,
            .button = "Pick color",
            .action = action,
            .registrations = std::move(registrations)};
}

FormRow slider(std::string_view label, std::string_view variable, int from, int to,
               std::string_view value_label, std::vector<Registration> registrations) {
    // from and to give the slider's range, for example 5 to 100 for watermark opacity. The value
    // label variable holds the text shown next to it. An empty registration list, as for quality,
    // leaves the slider out of the plan.
    return {.kind = K::slider,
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
    // Order matters beyond layout. span_of takes every row between two named rows, so inserting a
    // row between watermark_apply_to_var and watermark_margin_var adds that row to
    // watermark_option_widgets. The last row has no variable, so it is named by its label.
    std::vector<FormRow> rows = {
        section("File Processing", "build_file_processing_help_message"),
        check("Recursive", "recursive_scan_var", "recursive_scan"),
        check("Keep folders", "preserve_structure_var", "preserve_folder_structure"),
        combo("Process files", "mode_var", 18, {{"mode", P::field}}, A::mode_display_change),
        entry("Selector pattern", "file_pattern_var", 0, "file_pattern"),
        section("Output Control", "build_output_control_help_message"),
        combo("Output Control", "output_mode_var", 18, {{"output_mode", P::field}},
              A::output_mode_display_change),
        // The output folder is a settings field but no preset ever sets it: not registered.
        chooser("Custom path", "output_path_var", "Select folder", A::choose_output_path, {}),
        combo("Existing file handling", "conflict_mode_var", 22, {{"conflict_mode", P::field}}),
        section("Rename", "build_rename_help_message"),
        check("Rename", "rename_enabled_var", "rename_enabled"),
        entry("Pattern", "rename_pattern_var", 0, "rename_pattern"),
        entry("Start number", "start_number_var", 10, "starting_number"),
        entry("Step", "numbering_step_var", 10, "numbering_step"),
        section("Watermark", "build_watermark_help_message"),
        check("Apply watermark", "watermark_enabled_var", "watermark_enabled"),
        combo("Apply to", "watermark_apply_to_var", 22, {{"watermark_apply_to", P::field}}),
        combo("Watermark type", "watermark_type_var", 12, {{"watermark_type", P::field}},
              A::watermark_type_change),
        entry("Watermark text", "watermark_text_var", 0, "watermark_text"),
        chooser("Watermark image", "watermark_image_var", "Select image", A::choose_watermark,
                with_button("watermark_image_path")),
        entry("Watermark scale (%)", "watermark_scale_var", 10, "watermark_scale_percent"),
        value_combo("Text font", "watermark_font_name_var", FONT_CHOICES, 18, "watermark_font_name"),
        colour("Text color", "watermark_color_var", A::choose_watermark_color, 12,
               with_button("watermark_color")),
        combo("Stroke", "watermark_stroke_mode_var", 12, {{"watermark_stroke_mode", P::field}}),
        colour("Stroke color", "watermark_stroke_color_var", A::choose_watermark_stroke_color, 12,
               with_button("watermark_stroke_color")),
        combo("Background", "watermark_background_mode_var", 12, {{"watermark_background_mode", P::field}}),
        colour("Background color", "watermark_background_color_var", A::choose_watermark_background_color, 12,
               with_button("watermark_background_color")),
        entry("Background padding (px)", "watermark_background_padding_var", 10,
              "watermark_background_padding"),
        entry("Text size (px)", "watermark_font_size_var", 10, "watermark_font_size"),
        combo("Text + image layout", "watermark_layout_var", 22, {{"watermark_text_image_layout", P::field}}),
        entry("Text + image padding (px)", "watermark_padding_var", 10, "watermark_text_image_padding"),
        combo("Watermark position", "watermark_position_var", 18, {{"watermark_position", P::field}}),
        slider("Opacity", "watermark_opacity_var", 5, 100, "watermark_opacity_value_var",
               {{"watermark_opacity", P::control}, {"watermark_opacity", P::value_label}}),
        entry("Edge margin (px)", "watermark_margin_var", 10, "watermark_margin"),
        section("Compatibility", "build_compatibility_help_message"),
        {.kind = K::action, .label = "Run compatibility check", .action = A::compatibility_check},
    };
    return rows;
}

std::vector<FormRow> image_rows() {
    // The framed entry takes its caption from label_variable and has no fixed label; it is still
    // named by resize_value_var. The entry stack has no variable of its own, so row_name gives it
    // the first item's variable, "metadata_author_var". That is the name metadata_option_widgets
    // uses.
    std::vector<FormRow> rows = {
        section("Resize and Crop", "build_resize_help_message"),
        check("Resize", "resize_enabled_var", "resize_enabled"),
        combo("Resize mode", "resize_mode_var", 12, {{"resize_mode", P::field}}),
        {.kind = K::framed_entry,
         .label_variable = "resize_value_label_var",
         .variable = "resize_value_var",
         .width = 8,
         .registrations = {{"resize_value", P::control}}},
        // maintain_aspect, quality and lossless have controls but no registration.
        check("Maintain aspect ratio", "maintain_aspect_var", ""),
        combo("Crop ratio", "crop_ratio_var", 12, {{"crop_ratio", P::field}}),
        section("Format and Compression", "build_format_compression_help_message"),
        check("Convert images", "format_enabled_var", "format_enabled"),
        value_combo("Target format", "image_format_var", IMAGE_FORMAT_CHOICES, 12, "image_target_format"),
        check("Compress", "compression_enabled_var", "compression_enabled"),
        slider("Quality", "quality_var", 10, 100, "quality_value_var", {}),
        check("Lossless mode", "lossless_var", ""),
        entry("Target size KB", "target_filesize_var", 10, "target_filesize_kb"),
        section("Background Removal", "build_background_removal_help_message"),
        check("Background Removal", "ai_bg_remove_var", "remove_background"),
        combo("Apply background", "bg_fill_mode_var", 12, {{"background_fill_mode", P::field}}),
        colour("Background color", "bg_fill_color_var", A::choose_background_color, 0,
               {{"background_fill_color", P::control}}),
        section("Metadata", "build_metadata_help_message"),
        check("Remove EXIF data", "remove_exif_var", "remove_exif"),
        check("Write metadata", "metadata_enabled_var", "metadata_enabled", A::toggle_metadata),
        {.kind = K::entry_stack,
         .label = "Author / Creator",
         .registrations = {{"metadata_author", P::child0}, {"metadata_comment", P::child1}},
         .items = {{.label = "Author", .variable = "metadata_author_var"},
                   {.label = "Creator", .variable = "metadata_comment_var"}}},
    };
    return rows;
}

std::vector<FormRow> video_rows() {
    // The frame-rate/resolution/aspect stack is named by its first item's option variable,
    // "video_fps_var". Its three registrations map to child0 to child2 in item order. The Trim
    // section sets help_text directly instead of a help name. The frame-interval entry, like
    // resize, takes its caption from a label variable. The subtitle rows from position to size are
    // taken by span_of, so their order defines subtitle_burn_style_widgets.
    std::vector<FormRow> rows = {
        section("Video Export", "build_video_export_help_message"),
        value_combo("Target format", "video_format_var", VIDEO_FORMAT_CHOICES, 12, "video_target_format"),
        // The record stores the bitrate the profile yields.
        combo("Optimize video", "video_quality_var", 16, {{"bitrate_kbps", P::field}}),
        {.kind = K::combo_stack,
         .registrations = {{"video_fps", P::child0},
                           {"video_resolution_preset", P::child1},
                           {"video_aspect_ratio", P::child2}},
         .items = {option_item("Frame rate", "video_fps_var", 10),
                   option_item("Resolution preset", "video_resolution_var", 18),
                   option_item("Aspect ratio", "video_aspect_ratio_var", 12)}},
        section("Source Composition", "build_source_composition_help_message"),
        combo("Composition mode", "video_source_strategy_var", 20, {{"video_source_strategy", P::field}}),
        combo("Prepend type", "video_prepend_type_var", 16, {{"video_prepend_media_type", P::field}}),
        clip_chooser("Prepend file", "video_prepend_path_var", A::choose_prepend_path, "Select prepend media",
                     "video_prepend_type_var", "video_prepend_path"),
        entry("Prepend image length (s)", "video_prepend_length_var", 10, "video_prepend_length"),
        combo("Prepend image effect", "video_prepend_effect_var", 20,
              {{"video_prepend_image_effect", P::field}}),
        combo("Append type", "video_append_type_var", 16, {{"video_append_media_type", P::field}}),
        clip_chooser("Append file", "video_append_path_var", A::choose_append_path, "Select append media",
                     "video_append_type_var", "video_append_path"),
        entry("Append image length (s)", "video_append_length_var", 10, "video_append_length"),
        combo("Append image effect", "video_append_effect_var", 20,
              {{"video_append_image_effect", P::field}}),
        // One widget under two keys: a preset that changes only the length matching highlights it too.
        combo("Replace type", "video_replace_type_var", 16,
              {{"video_replace_media_type", P::field}, {"video_replace_match_source_length", P::field}}),
        clip_chooser("Replace file", "video_replace_path_var", A::choose_replace_path,
                     "Select replacement media", "video_replace_type_var", "video_replace_path"),
        combo("Replace image effect", "video_replace_effect_var", 20,
              {{"video_replace_image_effect", P::field}}),
        {.kind = K::section,
         .label = "Trim",
         .help_text = "Trim video removes content from start and/or end during export."},
        check("Trim video", "trim_enabled_var", "trim_enabled"),
        entry("Trim start (s)", "trim_start_var", 10, "trim_start"),
        entry("Trim end (s)", "trim_end_var", 10, "trim_end"),
        section("Audio", "build_audio_help_message"),
        traced_combo("Audio mode", "video_audio_mode_var", 24,
                     {{"video_mute_audio", P::field}, {"video_add_audio", P::field}}),
        combo("Added audio playback", "video_audio_loop_var", 24, {{"video_audio_loop", P::field}},
              A::audio_loop_change),
        chooser("Audio file", "video_audio_path_var", "Browse", A::choose_video_audio_path,
                {{"video_audio_path", P::control}}),
        check("Extract audio", "video_extract_audio_var", "video_extract_audio"),
        section("Subtitles", "build_subtitles_help_message"),
        check("Generate subtitles", "subtitle_enabled_var", "subtitle_enabled"),
        combo("Subtitle output", "subtitle_output_mode_var", 24, {{"subtitle_output_mode", P::field}}),
        {.kind = K::language,
         .label = "Language",
         .variable = "subtitle_language_display_var",
         .width = 20,
         .registrations = {{"subtitle_language", P::field}}},
        {.kind = K::framed_entry,
         .label = "Language code",
         .variable = "subtitle_custom_language_var",
         .width = 14},
        combo("Speech filter", "subtitle_audio_filter_var", 20, {{"subtitle_audio_filter", P::field}}),
        combo("Music handling", "subtitle_music_handling_var", 28, {{"subtitle_music_handling", P::field}}),
        combo("Subtitle position", "subtitle_position_var", 14, {{"subtitle_position", P::field}}),
        value_combo("Subtitle font", "subtitle_font_name_var", FONT_CHOICES, 18, "subtitle_font_name"),
        colour("Subtitle color", "subtitle_color_var", A::choose_subtitle_color, 12,
               {{"subtitle_color", P::control}}),
        combo("Stroke", "subtitle_stroke_mode_var", 12, {{"subtitle_stroke_mode", P::field}}),
        colour("Subtitle stroke color", "subtitle_stroke_color_var", A::choose_subtitle_stroke_color, 12,
               with_button("subtitle_stroke_color")),
        combo("Background", "subtitle_background_mode_var", 12, {{"subtitle_background_mode", P::field}}),
        colour("Subtitle background color", "subtitle_background_color_var",
               A::choose_subtitle_background_color, 12, with_button("subtitle_background_color")),
        entry("Background padding", "subtitle_background_padding_var", 10, "subtitle_background_padding"),
        entry("Subtitle size", "subtitle_font_size_var", 10, "subtitle_font_size"),
        section("Frames", "build_frames_help_message"),
        check("Extract frames", "frame_extract_enabled_var", "frame_extract_enabled"),
        combo("Frame mode", "frame_mode_var", 18, {{"frame_mode", P::field}}),
        {.kind = K::entry,
         .label_variable = "frame_every_label_var",
         .variable = "frame_every_seconds_var",
         .width = 10,
         .registrations = {{"frame_every_seconds", P::field}}},
    };
    return rows;
}

using M = Member;

std::vector<GroupMember> wholes(std::initializer_list<std::string_view> rows) {
    // Each name becomes a member covering the whole row. The names are not checked against the
    // group's page here.
    std::vector<GroupMember> members;
    for (std::string_view row : rows) members.push_back({row, M::whole});
    return members;
}

}  // namespace

const std::vector<FormRow>& page_rows(Page page) {
    // All three statics are declared before the switch, so the first call builds every page
    // whatever page was asked for. The returned references stay valid for the rest of the program.
    static const std::vector<FormRow> general = general_rows();
    static const std::vector<FormRow> image = image_rows();
    static const std::vector<FormRow> video = video_rows();
    switch (page) {
        case Page::general:
            return general;
        case Page::image:
            return image;
        case Page::video:
            // Video, and any value outside the three listed, falls through to the video table.
            break;
    }
    return video;
}

std::span<const Page> all_pages() {
    // This order (general, image, video) is the search order of offered_values and the order of
    // registry_plan.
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
            // Any value not matched above is named "video", the same fallback page_rows uses.
            break;
    }
    return "video";
}

std::string_view row_name(const FormRow& row) {
    // Precedence: the option variable, then the widget variable, then the first stack item's
    // option variable or variable, then the label. Examples: combo "mode_var" gives "mode_var";
    // the metadata stack gives "metadata_author_var"; a section gives its title.
    if (!row.value_variable.empty()) return row.value_variable;
    if (!row.variable.empty()) return row.variable;
    if (!row.items.empty()) {
        const StackItem& first = row.items.front();
        return first.value_variable.empty() ? first.variable : first.value_variable;
    }
    return row.label;
}

int row_position(Page page, std::string_view name) {
    const auto& rows = page_rows(page);
    // A linear search that returns the first row whose name matches. If two rows on a page share a
    // name, only the earlier one can be found. A missing name gives -1.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const FormRow& r) { return row_name(r) == name; });
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

std::vector<std::string_view> offered_values(std::string_view value_variable) {
    // An empty name returns nothing at once. Without this check, a traced combo whose
    // value_variable was cleared could match an empty name.
    if (value_variable.empty()) return {};
    const auto of_table = [](const OptionTable& labels) {
        std::vector<std::string_view> values;
        for (const OptionLabel& entry : labels.entries) values.push_back(entry.value);
        return values;
    };
    // The first match across the pages wins. A value combo matches on its variable, while labelled
    // combos and stack items match on their option-variable name. The views returned point into
    // the static row tables and label tables.
    for (Page page : all_pages()) {
        for (const FormRow& row : page_rows(page)) {
            if (row.kind == RowKind::value_combo && row.variable == value_variable)
                return {row.values.begin(), row.values.end()};
            if (row.labels != nullptr && row.value_variable == value_variable) return of_table(*row.labels);
            for (const StackItem& item : row.items) {
                if (item.labels != nullptr && item.value_variable == value_variable)
                    return of_table(*item.labels);
            }
        }
    }
    return {};
}

const FormRow* find_row(Page page, std::string_view name) {
    const int position = row_position(page, name);
    // The pointer refers to an element of a static vector and stays valid. A name that isn't found
    // gives nullptr.
    return position < 0 ? nullptr : &page_rows(page)[static_cast<std::size_t>(position)];
}

namespace {

// Every row from first to last, both included, as whole members.
std::vector<GroupMember> span_of(Page page, std::string_view first, std::string_view last) {
    std::vector<GroupMember> members;
    const auto& rows = page_rows(page);
    // If either name is missing, or last comes before first, the loop adds nothing. A missing
    // first gives from = -1, which the condition stops; a missing last gives to = -1, which is
    // below any valid from.
    const int from = row_position(page, first), to = row_position(page, last);
    for (int i = from; from >= 0 && i <= to; ++i)
        members.push_back({row_name(rows[static_cast<std::size_t>(i)]), M::whole});
    return members;
}

}  // namespace

const std::vector<WidgetGroup>& widget_groups() {
    using G = Page;
    // Built on first use, and span_of reads the page tables while this builds. Members name rows
    // by row_name; parts other than whole pick out one piece of a row. For example,
    // compression_lossy_widgets takes the quality slider's label, control and value label and the
    // target-size label and field, but leaves out the lossless checkbox.
    static const std::vector<WidgetGroup> groups = {
        {"pattern_widgets", G::general, wholes({"file_pattern_var"})},
        // Enabled and disabled, never hidden: the entries alone, without captions.
        {"rename_option_widgets",
         G::general,
         {{"rename_pattern_var", M::field}, {"start_number_var", M::field}, {"numbering_step_var", M::field}}},
        {"resize_option_widgets", G::image,
         wholes({"resize_mode_var", "resize_value_var", "maintain_aspect_var", "crop_ratio_var"})},
        {"format_option_widgets", G::image, wholes({"image_format_var"})},
        {"compression_option_widgets", G::image, wholes({"quality_var", "lossless_var", "target_filesize_var"})},
        {"compression_lossy_widgets",
         G::image,
         {{"quality_var", M::label},
          {"quality_var", M::control},
          {"quality_var", M::value_label},
          {"target_filesize_var", M::label},
          {"target_filesize_var", M::field}}},
        {"watermark_option_widgets", G::general, span_of(G::general, "watermark_apply_to_var", "watermark_margin_var")},
        {"watermark_text_widgets", G::general,
         wholes({"watermark_text_var", "watermark_font_name_var", "watermark_color_var", "watermark_stroke_mode_var",
                 "watermark_stroke_color_var", "watermark_background_mode_var", "watermark_background_color_var",
                 "watermark_background_padding_var", "watermark_font_size_var"})},
        {"watermark_image_widgets", G::general, wholes({"watermark_image_var", "watermark_scale_var"})},
        {"watermark_both_widgets", G::general, wholes({"watermark_layout_var", "watermark_padding_var"})},
        {"watermark_stroke_color_widgets", G::general, wholes({"watermark_stroke_color_var"})},
        {"watermark_background_color_widgets", G::general, wholes({"watermark_background_color_var"})},
        {"watermark_background_padding_widgets", G::general, wholes({"watermark_background_padding_var"})},
        {"bg_remove_option_widgets", G::image, wholes({"bg_fill_mode_var"})},
        {"bg_remove_color_widgets", G::image, wholes({"bg_fill_color_var"})},
        {"metadata_option_widgets", G::image, wholes({"metadata_author_var"})},
        {"trim_option_widgets", G::video, wholes({"trim_start_var", "trim_end_var"})},
        {"frame_option_widgets", G::video, wholes({"frame_mode_var", "frame_every_seconds_var"})},
        // The file row first, then the playback row.
        {"video_add_audio_widgets", G::video, wholes({"video_audio_path_var", "video_audio_loop_var"})},
        {"video_source_strategy_widgets", G::video, wholes({"video_source_strategy_var"})},
        {"video_prepend_widgets", G::video, wholes({"video_prepend_type_var", "video_prepend_path_var"})},
        {"video_prepend_image_widgets", G::video, wholes({"video_prepend_length_var", "video_prepend_effect_var"})},
        {"video_append_widgets", G::video, wholes({"video_append_type_var", "video_append_path_var"})},
        {"video_append_image_widgets", G::video, wholes({"video_append_length_var", "video_append_effect_var"})},
        {"video_replace_widgets", G::video, wholes({"video_replace_type_var", "video_replace_path_var"})},
        {"video_replace_image_widgets", G::video, wholes({"video_replace_effect_var"})},
        {"subtitle_option_widgets", G::video,
         wholes({"subtitle_output_mode_var", "subtitle_language_display_var", "subtitle_audio_filter_var",
                 "subtitle_music_handling_var"})},
        {"subtitle_custom_language_widgets", G::video, wholes({"subtitle_custom_language_var"})},
        {"subtitle_burn_style_widgets", G::video, span_of(G::video, "subtitle_position_var", "subtitle_font_size_var")},
        {"subtitle_stroke_color_widgets", G::video, wholes({"subtitle_stroke_color_var"})},
        {"subtitle_background_color_widgets", G::video, wholes({"subtitle_background_color_var"})},
        {"subtitle_background_padding_widgets", G::video, wholes({"subtitle_background_padding_var"})},
    };
    return groups;
}

const WidgetGroup* find_group(std::string_view name) {
    const auto& groups = widget_groups();
    // A linear search by group name that returns the first match. An unknown name gives nullptr.
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const WidgetGroup& g) { return g.name == name; });
    return it == groups.end() ? nullptr : &*it;
}

const std::vector<WidgetAttribute>& widget_attributes() {
    // Each entry pairs a name with the page, row name and part of one widget, so a single piece
    // can be reached, such as the first child of the metadata stack.
    static const std::vector<WidgetAttribute> attributes = {
        {"pattern_label", Page::general, "file_pattern_var", M::label},
        {"pattern_entry", Page::general, "file_pattern_var", M::field},
        {"output_path_label", Page::general, "output_path_var", M::label},
        {"output_path_frame", Page::general, "output_path_var", M::field},
        {"maintain_aspect_widget", Page::image, "maintain_aspect_var", M::field},
        {"metadata_author_widget", Page::image, "metadata_author_var", M::child0},
        {"subtitle_custom_language_entry", Page::video, "subtitle_custom_language_var", M::control},
    };
    return attributes;
}

std::vector<PlannedRegistration> registry_plan() {
    // Built again on every call. Entries come in page order, then row order, then each row's
    // registration order. A row with two registrations yields two entries: the Replace type combo
    // under two keys, and with_button rows under one key, once as control and once as button. Rows
    // without registrations, such as the output path, quality, maintain aspect, lossless and
    // custom language rows, add nothing.
    std::vector<PlannedRegistration> plan;
    for (Page page : all_pages()) {
        for (const FormRow& row : page_rows(page)) {
            for (const Registration& r : row.registrations)
                plan.push_back({r.key, page, row_name(row), r.part});
        }
    }
    return plan;
}

}  // namespace corvanta::settings
