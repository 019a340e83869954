// The settings pages as data: the row tables, the registry they produce, the
// widget groups, the visibility rules and the corrections of a file-mode change.
#include "app/settings/form_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/settings/form_record.hpp"
#include "app/settings/form_rows.hpp"
#include "app/state_variables.hpp"
#include "lang/option_vocabulary.hpp"
#include "lang/translations.hpp"
#include "processors/video/video_clips.hpp"

namespace corvanta::settings {
namespace {

// Returns the table row whose name or companion is the given name, or null. Matching the companion
// lets a shown-label variable resolve to the row of the value it stands for.
const StateVariableRow* state_row(std::string_view name) {
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.name == name || row.companion == name) return &row;
    }
    return nullptr;
}

// A form held in a map, starting from the state-variable defaults.
struct MapForm {
    // std::less<> lets the reader look names up by string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
    // Returned by the reader's third callback.
    bool custom_language = false;

    MapForm() {
        // Every state variable starts at its default text, so a case sets only what it changes.
        for (const StateVariableRow& row : state_variable_table())
            values[std::string(row.name)] = row.default_text;
    }
    MapForm& set(std::string_view name, std::string_view value) {
        // A misspelt name fails the test here instead of adding a key nothing reads; returning
        // *this lets calls chain.
        EXPECT_NE(state_row(name), nullptr) << name;
        values[std::string(name)] = value;
        return *this;
    }
    // A reader over this map. Text lookups give an empty string for an unknown name, and a flag is
    // true only for exactly "1". It captures this, so it is used only while the form lives.
    FormReader reader() const {
        return {[this](std::string_view n) {
                    auto it = values.find(n);
                    return it == values.end() ? std::string() : it->second;
                },
                [this](std::string_view n) {
                    auto it = values.find(n);
                    return it != values.end() && it->second == "1";
                },
                [this] { return custom_language; }};
    }
};

// The variables a row edits: its own and its stack items', each with the stored
// value a shown label stands for.
std::set<std::string_view> edited_by(const FormRow& row) {
    std::set<std::string_view> names;
    // Skips empty names, and next to each name adds the stored variable of its row. For a
    // companion that is the value variable, so both forms of a variable count as edited.
    const auto add = [&](std::string_view name) {
        if (name.empty()) return;
        names.insert(name);
        if (const StateVariableRow* state = state_row(name)) names.insert(state->name);
    };
    add(row.variable);
    add(row.value_variable);
    for (const StackItem& item : row.items) {
        add(item.variable);
        add(item.value_variable);
    }
    return names;
}

TEST(SettingsRegistry, EveryKeyIsARecordFieldItsRowEditsAndEveryEditedFieldIsRegistered) {
    // Each registry entry must have an existing row and a key that is a record field, except
    // file_pattern, and a form field row must name that key. That row must edit the field's
    // variable or be the shared widget listed below. The reverse check follows: every row that
    // edits a form field has one of its fields registered or listed as unregistered.
    const auto plan = registry_plan();
    const auto& fields = BatchSettings::field_names();
    const auto field_row = [](std::string_view key) -> const FormFieldRow* {
        for (const FormFieldRow& row : form_field_table()) {
            if (row.field == key) return &row;
        }
        return nullptr;
    };
    // Keys of one shared widget: the audio mode stands for both audio flags, and the
    // replace type for the length matching, which has no control of its own.
    const std::map<std::string_view, std::string_view> shared = {
        {"video_mute_audio", "video_audio_mode_display_var"},
        {"video_add_audio", "video_audio_mode_display_var"},
        {"video_replace_match_source_length", "video_replace_type_var"}};
    std::set<std::string_view> keys;
    for (const auto& r : plan) {
        keys.insert(r.key);
        const FormRow* row = find_row(r.page, r.row);
        // ASSERT ends the test here, since the checks below use row.
        ASSERT_NE(row, nullptr) << r.key;
        // The selector pattern is highlighted by a preset but is no record field.
        if (r.key == "file_pattern") continue;
        // The key must be one of BatchSettings' own field names.
        EXPECT_NE(std::find(fields.begin(), fields.end(), r.key), fields.end()) << r.key;
        const FormFieldRow* field = field_row(r.key);
        ASSERT_NE(field, nullptr) << r.key;
        if (shared.contains(r.key)) {
            EXPECT_EQ(row_name(*row), shared.at(r.key)) << r.key;
        } else {
            EXPECT_TRUE(edited_by(*row).contains(field->var)) << r.key << " on row " << row_name(*row);
        }
    }
    // Controls no preset highlights: the output folder (no preset sets it), the aspect
    // switch, the quality slider and the lossless switch.
    const std::set<std::string_view> unregistered = {"output_path", "maintain_aspect", "quality", "lossless"};
    for (std::string_view key : unregistered) EXPECT_FALSE(keys.contains(key)) << key;
    EXPECT_TRUE(keys.contains("file_pattern"));
    for (Page page : all_pages()) {
        for (const FormRow& row : page_rows(page)) {
            const std::set<std::string_view> edited = edited_by(row);
            std::vector<std::string_view> shown;
            for (const FormFieldRow& field : form_field_table()) {
                if (!field.var.empty() && edited.contains(field.var)) shown.push_back(field.field);
            }
            // Rows that edit no form field, such as sections, need no registration.
            if (shown.empty()) continue;
            const bool registered = std::any_of(shown.begin(), shown.end(), [&](std::string_view f) {
                return keys.contains(f) || unregistered.contains(f);
            });
            EXPECT_TRUE(registered) << page_name(page) << " row " << row_name(row);
        }
    }

    // The (row, part) pairs of one key in plan order, so the comparisons below check order as well
    // as content.
    const auto parts_of = [&](std::string_view key) {
        std::vector<std::pair<std::string_view, Part>> parts;
        for (const auto& r : plan) {
            if (r.key == key) parts.emplace_back(r.row, r.part);
        }
        return parts;
    };
    using P = Part;
    using Parts = std::vector<std::pair<std::string_view, Part>>;
    EXPECT_EQ(parts_of("watermark_color"),
              (Parts{{"watermark_color_var", P::control}, {"watermark_color_var", P::button}}));
    EXPECT_EQ(parts_of("watermark_opacity"),
              (Parts{{"watermark_opacity_var", P::control}, {"watermark_opacity_var", P::value_label}}));
    EXPECT_EQ(parts_of("watermark_image_path"),
              (Parts{{"watermark_image_var", P::control}, {"watermark_image_var", P::button}}));
    // The fill colour and the subtitle colour register the entry only; clip choosers only their entry.
    EXPECT_EQ(parts_of("background_fill_color"), (Parts{{"bg_fill_color_var", P::control}}));
    EXPECT_EQ(parts_of("subtitle_color"), (Parts{{"subtitle_color_var", P::control}}));
    EXPECT_EQ(parts_of("video_prepend_path"), (Parts{{"video_prepend_path_var", P::control}}));
    // One widget under two keys.
    EXPECT_EQ(parts_of("video_mute_audio"), parts_of("video_add_audio"));
    EXPECT_EQ(parts_of("video_replace_media_type"), parts_of("video_replace_match_source_length"));

    // The image page's keys, in the order the plan lists them.
    std::vector<std::string_view> image_order;
    for (const auto& r : plan) {
        if (r.page == Page::image) image_order.push_back(r.key);
    }
    EXPECT_EQ(image_order,
              (std::vector<std::string_view>{"resize_enabled", "resize_mode", "resize_value", "crop_ratio",
                                             "format_enabled", "image_target_format", "compression_enabled",
                                             "target_filesize_kb", "remove_background",
                                             "background_fill_mode", "background_fill_color", "remove_exif",
                                             "metadata_enabled", "metadata_author", "metadata_comment"}));
}

TEST(SettingsRows, EveryNamedVariableExistsWithItsLabelTable) {
    for (Page page : all_pages()) {
        std::set<std::string_view> names;
        for (const FormRow& row : page_rows(page)) {
            SCOPED_TRACE(std::string(page_name(page)) + " row " + std::string(row_name(row)));
            // Named once on its page, and by the variable it edits when it edits one.
            EXPECT_TRUE(names.insert(row_name(row)).second);
            // find_row must return this very row, not an equal one elsewhere.
            EXPECT_EQ(find_row(page, row_name(row)), &row);
            if (row.kind != RowKind::section && row.kind != RowKind::action) {
                // Rows other than sections and actions are named after a state variable.
                EXPECT_NE(state_row(row_name(row)), nullptr);
            }
            for (std::string_view name : {row.variable, row.value_variable, row.label_variable,
                                          row.value_label_variable, row.media_type_variable}) {
                if (!name.empty()) {
                    EXPECT_NE(state_row(name), nullptr) << name;
                }
            }
            if (row.kind == RowKind::combo) {
                // The combobox shows the companion of its value, in the value's label table.
                const StateVariableRow* shown = state_row(row.variable);
                ASSERT_NE(shown, nullptr);
                EXPECT_EQ(shown->companion, row.variable);
                EXPECT_EQ(shown->labels, row.labels);
                // When the row names its value variable, that variable is the row the companion
                // belongs to.
                if (!row.value_variable.empty()) {
                    EXPECT_EQ(shown->name, row.value_variable);
                }
            }
            for (const StackItem& item : row.items) {
                EXPECT_NE(state_row(item.variable), nullptr) << item.variable;
                if (!item.value_variable.empty()) {
                    // A stack item's value variable is the stored variable behind its shown one.
                    EXPECT_EQ(state_row(item.variable)->name, item.value_variable);
                }
            }
            // Stack rows keep their variables on their items, so only other editable rows need one
            // of their own.
            const bool needs_variable = row.kind != RowKind::section && row.kind != RowKind::action &&
                                        row.kind != RowKind::combo_stack && row.kind != RowKind::entry_stack;
            if (needs_variable) {
                EXPECT_FALSE(row.variable.empty());
            }
            // Checks and combo stacks may go without a caption; other editable rows need a fixed
            // or a variable label.
            if (row.kind != RowKind::section && row.kind != RowKind::check && row.kind != RowKind::action &&
                row.kind != RowKind::combo_stack) {
                EXPECT_TRUE(!row.label.empty() || !row.label_variable.empty());
            }
        }
    }
}

TEST(SettingsRows, EveryShownTextHasATranslationInEveryLanguage) {
    // Gathers every fixed text the rows show, then adds the captions and status texts built at run
    // time. Each language table must then hold all of them.
    std::set<std::string_view> texts;
    for (Page page : all_pages()) {
        for (const FormRow& row : page_rows(page)) {
            for (std::string_view text : {row.label, row.button, row.help_text, row.chooser_title}) {
                if (!text.empty()) texts.insert(text);
            }
            for (const StackItem& item : row.items) texts.insert(item.label);
            if (row.labels != nullptr) {
                for (const OptionLabel& entry : row.labels->entries) texts.insert(entry.label);
            }
        }
    }
    // Captions chosen by mode are collected through the same key functions the form uses.
    for (std::string_view mode : {"every_x_seconds", "thumbnail", "image_sequence"}) {
        texts.insert(frame_interval_label_key(mode));
    }
    texts.insert(resize_value_label_key("percentage"));
    texts.insert(resize_value_label_key("width"));
    for (std::string_view status :
         {"Manual ONNX: {name}", "Manual ONNX: not set", "Catalog model: {name}",
          "Catalog model: not downloaded", "Manual model: {name}", "Manual model: not set", "Custom",
          "Preset applied: {name}", "{mode} processing selected"}) {
        texts.insert(status);
    }
    // Each language is checked on its own, so a failure names its code and the missing text.
    for (const auto& [code, table] : translations_by_language()) {
        for (std::string_view text : texts) {
            // The chooser titles of the video clips are shown translated where a table has them.
            if (text.starts_with("Select ") && text.ends_with(" media")) continue;
            EXPECT_TRUE(table->contains(text)) << code << ": \"" << text << "\"";
        }
    }
}

TEST(SettingsGroups, EveryMemberIsARowOfItsPageAndEveryGroupHasItsRule) {
    for (const WidgetGroup& group : widget_groups()) {
        // Each group needs at least one member. Each member must name a row of the group's page
        // that is not a section heading.
        EXPECT_FALSE(group.members.empty()) << group.name;
        for (const GroupMember& m : group.members) {
            const FormRow* row = find_row(group.page, m.row);
            EXPECT_NE(row, nullptr) << group.name << " row " << m.row;
            if (row != nullptr) {
                EXPECT_NE(row->kind, RowKind::section) << group.name;
            }
        }
    }
    // Every group but those switched by their own steps has a rule, and every rule a group.
    std::set<std::string_view> ruled;
    for (const VisibilityRule& rule : visibility_rules()) {
        // Every rule must point at an existing group.
        EXPECT_NE(find_group(rule.group), nullptr) << rule.group;
        ruled.insert(rule.group);
    }
    for (const WidgetGroup& group : widget_groups()) {
        // Any other group without a rule fails, and so do these three if they have one.
        const bool own_step = group.name == "pattern_widgets" || group.name == "rename_option_widgets" ||
                              group.name == "compression_lossy_widgets";
        EXPECT_EQ(ruled.contains(group.name), !own_step) << group.name;
    }
}

// Whether each named group is shown after one visibility pass.
std::map<std::string_view, bool> shown_groups(const MapForm& form) {
    // Maps each group to its shown flag. A group missing from the outcome makes the test's at()
    // throw, which fails the case.
    std::map<std::string_view, bool> shown;
    for (const GroupVisibility& g : evaluate_visibility(form.reader()).groups) shown[g.group] = g.shown;
    return shown;
}

TEST(SettingsVisibility, TruthTableOfTheRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, std::string_view>> settings;
        bool custom_language;
        std::vector<std::string_view> shown;
        std::vector<std::string_view> hidden;
    };
    // Each case sets only the listed variables over the defaults. shown lists groups that must be
    // visible and hidden those that must not, and other groups are left unchecked. The last case
    // shows values compare exactly, so "Image" and "Add" match no rule.
    const std::vector<Case> cases = {
        {"image watermark with colour modes: no text rows",
         {{"watermark_enabled_var", "1"},
          {"watermark_type_var", "image"},
          {"watermark_stroke_mode_var", "color"},
          {"watermark_background_mode_var", "color"}},
         false,
         {"watermark_option_widgets", "watermark_image_widgets"},
         {"watermark_text_widgets", "watermark_stroke_color_widgets", "watermark_background_color_widgets",
          "watermark_background_padding_widgets", "watermark_both_widgets"}},
        {"text + image watermark with colour modes",
         {{"watermark_enabled_var", "1"},
          {"watermark_type_var", "both"},
          {"watermark_stroke_mode_var", "color"},
          {"watermark_background_mode_var", "color"}},
         false,
         {"watermark_text_widgets", "watermark_image_widgets", "watermark_both_widgets",
          "watermark_stroke_color_widgets", "watermark_background_color_widgets",
          "watermark_background_padding_widgets"},
         {}},
        {"watermark off hides every row below the switch",
         {{"watermark_enabled_var", "0"},
          {"watermark_type_var", "both"},
          {"watermark_stroke_mode_var", "color"},
          {"watermark_background_mode_var", "color"}},
         false,
         {},
         {"watermark_option_widgets", "watermark_text_widgets", "watermark_image_widgets",
          "watermark_both_widgets", "watermark_stroke_color_widgets", "watermark_background_color_widgets",
          "watermark_background_padding_widgets"}},
        {"prepend image, append video",
         {{"video_source_strategy_var", "prepend_append"},
          {"video_prepend_type_var", "image"},
          {"video_append_type_var", "video"},
          {"video_replace_type_var", "image"}},
         false,
         {"video_source_strategy_widgets", "video_prepend_widgets", "video_prepend_image_widgets",
          "video_append_widgets"},
         {"video_append_image_widgets", "video_replace_widgets", "video_replace_image_widgets"}},
        {"replace with an image",
         {{"video_source_strategy_var", "replace"}, {"video_prepend_type_var", "image"}},
         false,
         {"video_replace_widgets", "video_replace_image_widgets"},
         {"video_prepend_widgets", "video_prepend_image_widgets", "video_append_widgets"}},
        {"subtitles to a sidecar file: no burn-in style",
         {{"subtitle_enabled_var", "1"},
          {"subtitle_output_mode_var", "sidecar_srt"},
          {"subtitle_stroke_mode_var", "color"},
          {"subtitle_background_mode_var", "color"}},
         false,
         {"subtitle_option_widgets"},
         {"subtitle_burn_style_widgets", "subtitle_stroke_color_widgets", "subtitle_background_color_widgets",
          "subtitle_background_padding_widgets", "subtitle_custom_language_widgets"}},
        {"subtitles burned in, custom language",
         {{"subtitle_enabled_var", "1"},
          {"subtitle_output_mode_var", "both"},
          {"subtitle_background_mode_var", "color"}},
         true,
         {"subtitle_burn_style_widgets", "subtitle_stroke_color_widgets", "subtitle_background_color_widgets",
          "subtitle_background_padding_widgets", "subtitle_custom_language_widgets"},
         {}},
        {"subtitles off keep the custom code row hidden",
         {{"subtitle_enabled_var", "0"}},
         true,
         {},
         {"subtitle_option_widgets", "subtitle_custom_language_widgets", "subtitle_burn_style_widgets"}},
        {"defaults",
         {},
         false,
         {"resize_option_widgets", "format_option_widgets", "compression_option_widgets",
          "video_source_strategy_widgets"},
         {"watermark_option_widgets", "bg_remove_option_widgets", "metadata_option_widgets",
          "trim_option_widgets", "frame_option_widgets", "video_add_audio_widgets", "subtitle_option_widgets",
          "video_prepend_widgets"}},
        {"switches on",
         {{"resize_enabled_var", "0"},
          {"ai_bg_remove_var", "1"},
          {"bg_fill_mode_var", "color"},
          {"metadata_enabled_var", "1"},
          {"trim_enabled_var", "1"},
          {"frame_extract_enabled_var", "1"},
          {"video_audio_mode_var", "add"}},
         false,
         {"bg_remove_option_widgets", "bg_remove_color_widgets", "metadata_option_widgets",
          "trim_option_widgets", "frame_option_widgets", "video_add_audio_widgets"},
         {"resize_option_widgets"}},
        {"comparisons are exact",
         {{"watermark_enabled_var", "1"}, {"watermark_type_var", "Image"}, {"video_audio_mode_var", "Add"}},
         false,
         {"watermark_option_widgets"},
         {"watermark_image_widgets", "watermark_text_widgets", "video_add_audio_widgets"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapForm form;
        for (const auto& [name, value] : c.settings) form.set(name, value);
        // Feeds the reader's custom-language callback; with subtitles off the custom code row
        // stays hidden even when it is true.
        form.custom_language = c.custom_language;
        const auto shown = shown_groups(form);
        for (std::string_view g : c.shown) EXPECT_TRUE(shown.at(g)) << g;
        for (std::string_view g : c.hidden) EXPECT_FALSE(shown.at(g)) << g;
    }
}

// The rows of a clip slot show exactly for the modes whose export builds that clip.
TEST(SettingsVisibility, ClipSlotRowsFollowTheModesThatUseTheSlot) {
    // Looks a group up in the outcome. A missing group is recorded as a failure and read as
    // hidden.
    const auto shown = [](const VisibilityOutcome& outcome, std::string_view group) {
        for (const auto& [name, on] : outcome.groups)
            if (name == group) return on;
        ADD_FAILURE() << "no group " << group;
        return false;
    };
    // Every strategy the choice list offers is checked against the slots slots_of_strategy gives
    // for it.
    for (const OptionLabel& mode : VIDEO_SOURCE_STRATEGY_LABELS.entries) {
        SCOPED_TRACE(std::string(mode.value));
        MapForm form;
        form.set("video_source_strategy_var", mode.value);
        const VisibilityOutcome outcome = evaluate_visibility(form.reader());
        const StrategySlots slots = slots_of_strategy(mode.value);
        EXPECT_EQ(shown(outcome, "video_prepend_widgets"), slots.prepend);
        EXPECT_EQ(shown(outcome, "video_append_widgets"), slots.append);
        EXPECT_EQ(shown(outcome, "video_replace_widgets"), slots.replace);
    }
    // A mode the choice list does not know shows no slot.
    MapForm unknown;
    // Values compare exactly, so the capitalised "Prepend" is unknown.
    unknown.set("video_source_strategy_var", "Prepend");
    const VisibilityOutcome outcome = evaluate_visibility(unknown.reader());
    EXPECT_FALSE(shown(outcome, "video_prepend_widgets"));
    EXPECT_FALSE(shown(outcome, "video_append_widgets"));
    EXPECT_FALSE(shown(outcome, "video_replace_widgets"));
}

TEST(SettingsVisibility, EnabledStatesCaptionsAndPathRows) {
    struct Case {
        std::vector<std::pair<std::string_view, std::string_view>> settings;
        bool lossy_enabled, rename_enabled, aspect_enabled, output_path, ffmpeg_path;
        std::string_view resize_caption, frame_caption;
    };
    // Lossless compression disables the lossy controls, and the rename entries are enabled only by
    // the rename switch. The path rows show only for exactly "custom", as "Custom" in the last
    // case shows. The one percentage case gives the "%" caption with the aspect switch off, and
    // each frame mode has its own caption.
    const std::vector<Case> cases = {
        {{{"compression_enabled_var", "1"}, {"lossless_var", "1"}},
         false,
         false,
         true,
         false,
         false,
         "Resize value (px)",
         "At second"},
        {{{"compression_enabled_var", "1"}, {"lossless_var", "0"}, {"rename_enabled_var", "1"}},
         true,
         true,
         true,
         false,
         false,
         "Resize value (px)",
         "At second"},
        // Compression off hides the group; the lossy controls stay enabled in it.
        {{{"compression_enabled_var", "0"}, {"lossless_var", "1"}, {"resize_mode_var", "percentage"}},
         true,
         false,
         false,
         false,
         false,
         "Resize value (%)",
         "At second"},
        {{{"output_mode_var", "custom"}, {"ffmpeg_mode_var", "custom"}, {"frame_mode_var", "image_sequence"}},
         true,
         false,
         true,
         true,
         true,
         "Resize value (px)",
         "Sequence step"},
        {{{"frame_mode_var", "every_x_seconds"}, {"output_mode_var", "Custom"}},
         true,
         false,
         true,
         false,
         false,
         "Resize value (px)",
         "At second interval"},
    };
    for (const Case& c : cases) {
        MapForm form;
        for (const auto& [name, value] : c.settings) form.set(name, value);
        // Each case runs one visibility pass over a fresh form of defaults.
        const VisibilityOutcome out = evaluate_visibility(form.reader());
        EXPECT_EQ(out.lossy_controls_enabled, c.lossy_enabled);
        EXPECT_EQ(out.rename_entries_enabled, c.rename_enabled);
        EXPECT_EQ(out.maintain_aspect_enabled, c.aspect_enabled);
        EXPECT_EQ(out.output_path_shown, c.output_path);
        EXPECT_EQ(out.ffmpeg_path_shown, c.ffmpeg_path);
        EXPECT_EQ(out.resize_value_label, c.resize_caption);
        EXPECT_EQ(out.frame_interval_label, c.frame_caption);
    }
    // The selector row shows only for exactly "custom".
    EXPECT_TRUE(selector_shown("custom"));
    EXPECT_FALSE(selector_shown("all"));
    EXPECT_FALSE(selector_shown("Custom"));
}

TEST(SettingsModeChange, CorrectionsPerFileMode) {
    using Fix = std::vector<std::pair<std::string_view, std::string_view>>;
    struct Case {
        std::vector<std::pair<std::string_view, std::string_view>> settings;
        Fix expected;
    };
    // Image mode turns bmp into jpg but keeps "original", and the all and custom modes change
    // nothing. Video mode resets mkv to mp4 and 2560_1440 and 21:9 to their originals, lowercases
    // "MP4" and keeps 5:4. Corrections are compared as a list, in order.
    const std::vector<Case> cases = {
        {{{"mode_var", "image"}, {"image_format_var", "bmp"}}, {{"image_format_var", "jpg"}}},
        {{{"mode_var", "all"}, {"image_format_var", "bmp"}}, {}},
        {{{"mode_var", "custom"}, {"video_format_var", "avi"}}, {}},
        {{{"mode_var", "image"}, {"image_format_var", "original"}, {"video_format_var", "avi"}}, {}},
        {{{"mode_var", "video"},
          {"image_format_var", "bmp"},
          {"video_format_var", "mkv"},
          {"video_resolution_var", "2560_1440"},
          {"video_aspect_ratio_var", "21:9"}},
         {{"video_format_var", "mp4"},
          {"video_resolution_var", "original"},
          {"video_aspect_ratio_var", "Original"}}},
        {{{"mode_var", "video"}, {"video_format_var", "MP4"}, {"video_aspect_ratio_var", "5:4"}},
         {{"video_format_var", "mp4"}}},
    };
    for (const Case& c : cases) {
        MapForm form;
        for (const auto& [name, value] : c.settings) form.set(name, value);
        // Only variables that change are listed; an empty list means there is nothing to correct.
        EXPECT_EQ(mode_corrections(form.reader()), c.expected);
    }
}

TEST(SettingsLiveUpdates, HandlerTableAndMirrors) {
    // Every live update names a state variable, and the ones handled by label_mirror must be
    // exactly the mirrored variables.
    std::map<Handler, std::vector<std::string_view>> by_handler;
    for (const LiveUpdate& u : live_updates()) {
        EXPECT_NE(state_row(u.variable), nullptr) << u.variable;
        by_handler[u.handler].push_back(u.variable);
    }
    std::set<std::string_view> mirrored, refreshed;
    for (const LabelMirror& m : label_mirrors()) mirrored.insert(m.variable);
    for (const LabelMirror& m : refreshed_companions()) refreshed.insert(m.variable);
    EXPECT_EQ(std::set<std::string_view>(by_handler[Handler::label_mirror].begin(),
                                         by_handler[Handler::label_mirror].end()),
              mirrored);
    // Every option variable's companion follows it, but those kept in step by a
    // handler of their own; the full refresh sets all but the subtitle language's.
    const std::set<std::string_view> own = {"mode_var", "output_mode_var", "crop_ratio_var",
                                            "subtitle_language_var", "video_audio_mode_var"};
    // Only variables with a label table are checked, against the mirroring and full-refresh rules
    // above.
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.labels == nullptr) continue;
        EXPECT_EQ(mirrored.contains(row.name), !own.contains(row.name)) << row.name;
        EXPECT_EQ(refreshed.contains(row.name), row.name != "subtitle_language_var") << row.name;
    }
}

TEST(SettingsTexts, AudioModePercentAndLanguageCodes) {
    // Three of the four flag pairs map to the audio modes; (true, false) is not checked.
    EXPECT_EQ(audio_mode_from_flags(true, true), "add");
    EXPECT_EQ(audio_mode_from_flags(false, true), "mute");
    EXPECT_EQ(audio_mode_from_flags(false, false), "source");
    // Percentages are cut to whole numbers, 82.9 to 82, and text that is not a number gives 0%.
    EXPECT_EQ(percent_text("82"), "82%");
    EXPECT_EQ(percent_text("82.9"), "82%");
    EXPECT_EQ(percent_text("junk"), "0%");

    const TranslationTable german = {{"Custom", "Benutzerdefiniert"}, {"Auto detect", "Automatisch"}};
    // Blanks are trimmed and the code in parentheses is taken. The auto label matches in the
    // table's language or in English, and the custom label gives no code. Case must match exactly,
    // so "german (de)" gives none.
    EXPECT_EQ(subtitle_language_code_from_display(" German (de) ", german), "de");
    EXPECT_EQ(subtitle_language_code_from_display("Automatisch", german), "auto");
    EXPECT_EQ(subtitle_language_code_from_display("Auto detect", german), "auto");
    EXPECT_EQ(subtitle_language_code_from_display("Benutzerdefiniert", german), "");
    EXPECT_EQ(subtitle_language_code_from_display("german (de)", german), "");
    const auto values = subtitle_language_values(german);
    // Ten choices, with the translated auto label first and the translated custom label last.
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values.front(), "Automatisch");
    EXPECT_EQ(values.back(), "Benutzerdefiniert");
}

}  // namespace
}  // namespace corvanta::settings
