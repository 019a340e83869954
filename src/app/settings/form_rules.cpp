#include "app/settings/form_rules.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/fields.hpp"
#include "app/settings/form_record.hpp"
#include "app/settings/form_rows.hpp"
#include "app/state_variables.hpp"
#include "processors/image/background_removal.hpp"
#include "lang/option_vocabulary.hpp"
#include "processors/image/save_formats.hpp"
#include "processors/video/video_clips.hpp"
#include "processors/video/speech_models.hpp"
#include "app_folders.hpp"
#include "number_text.hpp"
#include "text.hpp"

namespace corvanta::settings {

namespace {

using C = Condition;
using CK = Condition::Kind;

C on(std::string_view variable) { return {CK::flag_on, variable, {}}; }
C is(std::string_view variable, std::vector<std::string_view> values) {
    return {CK::one_of, variable, std::move(values)};
}

// The composition modes of the choice list that use a clip slot, as the clip builder reads them.
C uses_slot(bool StrategySlots::*slot) {
    std::vector<std::string_view> modes;
    for (const OptionLabel& mode : VIDEO_SOURCE_STRATEGY_LABELS.entries)
        if (slots_of_strategy(mode.value).*slot) modes.push_back(mode.value);
    return is("video_source_strategy_var", std::move(modes));
}

bool holds(const Condition& c, const FormReader& form) {
    switch (c.kind) {
        case CK::flag_on:
            return form.flag(c.variable);
        case CK::one_of: {
            const std::string value = form.text(c.variable);
            return std::find(c.values.begin(), c.values.end(), value) != c.values.end();
        }
        case CK::custom_language:
            return form.language_is_custom && form.language_is_custom();
    }
    return false;
}

}  // namespace

const std::vector<VisibilityRule>& visibility_rules() {
    // Each rule repeats the conditions of the earlier rules that share its
    // widgets, so a widget is shown exactly when all its groups' conditions hold.
    const C W = on("watermark_enabled_var");
    const C T_text = is("watermark_type_var", {"text", "both"});
    const C S = on("subtitle_enabled_var");
    const C O_burn = is("subtitle_output_mode_var", {"burn_in", "both"});
    const C R_prepend = uses_slot(&StrategySlots::prepend);
    const C R_append = uses_slot(&StrategySlots::append);
    const C R_replace = uses_slot(&StrategySlots::replace);
    static const std::vector<VisibilityRule> rules = {
        {"resize_option_widgets", {on("resize_enabled_var")}},
        {"format_option_widgets", {on("format_enabled_var")}},
        {"compression_option_widgets", {on("compression_enabled_var")}},
        {"watermark_option_widgets", {W}},
        {"watermark_text_widgets", {W, T_text}},
        {"watermark_image_widgets", {W, is("watermark_type_var", {"image", "both"})}},
        {"watermark_both_widgets", {W, is("watermark_type_var", {"both"})}},
        {"watermark_stroke_color_widgets", {W, T_text, is("watermark_stroke_mode_var", {"color"})}},
        {"watermark_background_color_widgets", {W, T_text, is("watermark_background_mode_var", {"color"})}},
        {"watermark_background_padding_widgets", {W, T_text, is("watermark_background_mode_var", {"color"})}},
        {"bg_remove_option_widgets", {on("ai_bg_remove_var")}},
        {"bg_remove_color_widgets", {on("ai_bg_remove_var"), is("bg_fill_mode_var", {"color"})}},
        {"metadata_option_widgets", {on("metadata_enabled_var")}},
        {"trim_option_widgets", {on("trim_enabled_var")}},
        {"frame_option_widgets", {on("frame_extract_enabled_var")}},
        {"video_source_strategy_widgets", {}},
        {"video_prepend_widgets", {R_prepend}},
        {"video_prepend_image_widgets", {R_prepend, is("video_prepend_type_var", {"image"})}},
        {"video_append_widgets", {R_append}},
        {"video_append_image_widgets", {R_append, is("video_append_type_var", {"image"})}},
        {"video_replace_widgets", {R_replace}},
        {"video_replace_image_widgets", {R_replace, is("video_replace_type_var", {"image"})}},
        {"video_add_audio_widgets", {is("video_audio_mode_var", {"add"})}},
        {"subtitle_option_widgets", {S}},
        {"subtitle_custom_language_widgets", {S, {CK::custom_language, "subtitle_language_display_var", {}}}},
        {"subtitle_burn_style_widgets", {S, O_burn}},
        {"subtitle_stroke_color_widgets", {S, O_burn, is("subtitle_stroke_mode_var", {"color"})}},
        {"subtitle_background_color_widgets", {S, O_burn, is("subtitle_background_mode_var", {"color"})}},
        {"subtitle_background_padding_widgets", {S, O_burn, is("subtitle_background_mode_var", {"color"})}},
    };
    return rules;
}

bool rule_holds(const VisibilityRule& rule, const FormReader& form) {
    return std::all_of(rule.all_of.begin(), rule.all_of.end(), [&](const C& c) { return holds(c, form); });
}

VisibilityOutcome evaluate_visibility(const FormReader& form) {
    VisibilityOutcome out;
    out.output_path_shown = form.text("output_mode_var") == "custom";
    out.ffmpeg_path_shown = form.text("ffmpeg_mode_var") == "custom";
    out.frame_interval_label = frame_interval_label_key(form.text("frame_mode_var"));
    const std::string resize_mode = form.text("resize_mode_var");
    out.resize_value_label = resize_value_label_key(resize_mode);
    out.maintain_aspect_enabled = resize_mode != "percentage";
    out.rename_entries_enabled = form.flag("rename_enabled_var");
    for (const VisibilityRule& rule : visibility_rules())
        out.groups.push_back({rule.group, rule_holds(rule, form)});
    out.lossy_controls_enabled = !(form.flag("compression_enabled_var") && form.flag("lossless_var"));
    return out;
}

const std::vector<std::string_view>& visibility_inputs() {
    static const std::vector<std::string_view> inputs = [] {
        std::vector<std::string_view> names;
        const auto note = [&](std::string_view name) {
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        };
        // Flags read as set, so that no condition joined by "and" hides the next one.
        const FormReader recorder{[&](std::string_view name) {
                                      note(name);
                                      return std::string();
                                  },
                                  [&](std::string_view name) {
                                      note(name);
                                      return true;
                                  },
                                  [] { return false; }};
        // The pass stops at a rule's first failing condition: every condition is read here.
        for (const VisibilityRule& rule : visibility_rules()) {
            for (const Condition& c : rule.all_of) note(c.variable);
        }
        evaluate_visibility(recorder);
        return names;
    }();
    return inputs;
}

bool selector_shown(std::string_view mode) { return mode == "custom"; }

std::string_view frame_interval_label_key(std::string_view frame_mode) {
    if (frame_mode == "every_x_seconds") return "At second interval";
    if (frame_mode == "thumbnail") return "At second";
    return "Sequence step";
}

std::string_view resize_value_label_key(std::string_view resize_mode) {
    return resize_mode == "percentage" ? "Resize value (%)" : "Resize value (px)";
}

std::vector<std::pair<std::string_view, std::string_view>> mode_corrections(const FormReader& form) {
    // A value its control does not offer goes back to the default of the field it shows.
    struct Correction {
        std::string_view mode;
        std::string_view variable;
        std::vector<std::string_view> allowed;
        std::string fallback;
    };
    static const std::vector<Correction> corrections = [] {
        std::vector<Correction> out;
        for (const auto& [mode, variable] :
             {std::pair<std::string_view, std::string_view>{"image", "image_format_var"},
              {"video", "video_format_var"},
              {"video", "video_resolution_var"},
              {"video", "video_aspect_ratio_var"}}) {
            out.push_back({mode, variable, offered_values(variable),
                           record_default_text(record_field_shown_by(variable))});
        }
        return out;
    }();
    std::vector<std::pair<std::string_view, std::string_view>> out;
    const std::string mode = form.text("mode_var");
    for (const Correction& c : corrections) {
        if (c.mode != mode) continue;
        const std::string value = form.text(c.variable);
        if (std::find(c.allowed.begin(), c.allowed.end(), value) == c.allowed.end()) {
            out.emplace_back(c.variable, c.fallback);
        }
    }
    return out;
}

std::string_view audio_mode_from_flags(bool add_audio, bool mute_audio) {
    if (add_audio) return "add";
    if (mute_audio) return "mute";
    return "source";
}

std::string percent_text(std::string_view slider_value) {
    const double value = safe_float(slider_value, 0.0);
    return std::to_string(static_cast<long long>(std::trunc(value))) + "%";
}

const std::vector<LiveUpdate>& live_updates() {
    static const std::vector<LiveUpdate> updates = [] {
        using H = Handler;
        std::vector<LiveUpdate> u;
        for (std::string_view v :
             {"mode_var", "file_pattern_var", "resize_enabled_var", "crop_ratio_var", "ai_bg_remove_var",
              "watermark_enabled_var", "format_enabled_var", "compression_enabled_var", "rename_enabled_var",
              "frame_extract_enabled_var"}) {
            u.push_back({v, H::queue_refresh});
        }
        for (std::string_view v : visibility_inputs()) u.push_back({v, H::feature_visibility});
        u.insert(u.end(), {{"quality_var", H::quality_label},
                           {"watermark_opacity_var", H::opacity_label},
                           {"frame_mode_var", H::frame_interval_label},
                           {"mode_var", H::sync_mode_display},
                           {"output_mode_var", H::sync_output_mode_display},
                           {"bg_model_source_var", H::bg_model_source},
                           {"bg_model_var", H::bg_model_description},
                           {"bg_model_path_var", H::bg_model_description},
                           {"subtitle_model_source_var", H::subtitle_model_source},
                           {"subtitle_model_var", H::subtitle_model_description},
                           {"subtitle_model_path_var", H::subtitle_model_description},
                           {"subtitle_language_display_var", H::subtitle_language_display},
                           {"subtitle_custom_language_var", H::subtitle_custom_language}});
        for (const LabelMirror& m : label_mirrors()) u.push_back({m.variable, H::label_mirror});
        u.insert(u.end(), {{"minimize_to_tray_var", H::header_actions},
                           {"video_audio_mode_var", H::audio_mode_var},
                           {"video_audio_mode_display_var", H::audio_mode_display},
                           {"preset_var", H::save_ui_state}});
        return u;
    }();
    return updates;
}

namespace {

// Companions kept in step by handlers of their own (or, for the crop ratio,
// only by its combobox and the full refresh).
bool has_own_sync(std::string_view variable) {
    return variable == "mode_var" || variable == "output_mode_var" || variable == "crop_ratio_var" ||
           variable == "subtitle_language_var" || variable == "video_audio_mode_var";
}

}  // namespace

std::vector<LabelMirror> label_mirrors() {
    std::vector<LabelMirror> out;
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.labels == nullptr || has_own_sync(row.name)) continue;
        out.push_back({row.name, row.companion, row.labels});
    }
    return out;
}

std::vector<LabelMirror> refreshed_companions() {
    std::vector<LabelMirror> out;
    for (const StateVariableRow& row : state_variable_table()) {
        if (row.labels == nullptr || row.name == "subtitle_language_var") continue;
        out.push_back({row.name, row.companion, row.labels});
    }
    return out;
}

namespace {

using ModelName = std::function<std::optional<std::string>()>;

// A model's status line: the manual file or folder, or the catalogue model,
// named when it is there. A store that cannot be read reads as no model.
std::string model_status_text(std::string_view source, const Translate& t, std::string_view manual_found,
                              std::string_view manual_unset, const ModelName& manual, const ModelName& catalog) {
    std::string src = trim(source);
    if (src.empty()) src = DEFAULT_MODEL_SOURCE;
    try {
        if (src == "manual") {
            if (const auto name = manual()) return fill_fields(t(manual_found), {{"name", *name}});
            return t(manual_unset);
        }
        if (const auto name = catalog()) return fill_fields(t("Catalog model: {name}"), {{"name", *name}});
    } catch (...) {
        if (src == "manual") return t(manual_unset);
    }
    return t("Catalog model: not downloaded");
}

}  // namespace

std::string bg_model_status_text(std::string_view source, std::string_view model, std::string_view path,
                                 const Translate& t) {
    const auto manual = [&]() -> std::optional<std::string> {
        const std::filesystem::path found = get_background_model_path(CUSTOM_BACKGROUND_MODEL, trim(path));
        std::error_code ec;
        if (found.empty() || found.filename().empty() || !std::filesystem::exists(found, ec)) return std::nullopt;
        return found.filename().string();
    };
    const auto catalog = [&]() -> std::optional<std::string> {
        // Asking the store for a catalogue file also prepares the model folder.
        const std::filesystem::path found = get_background_model_path(std::string(model));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(found, ec)) return std::nullopt;
        return found.filename().string();
    };
    return model_status_text(source, t, "Manual ONNX: {name}", "Manual ONNX: not set", manual, catalog);
}

std::string subtitle_model_status_text(std::string_view source, std::string_view model, std::string_view path,
                                       const Translate& t) {
    const auto manual = [&]() -> std::optional<std::string> {
        const std::string folder = trim(path);
        if (folder.empty()) return std::nullopt;
        const std::filesystem::path expanded = expand_user(folder);
        std::error_code ec;
        if (!std::filesystem::exists(expanded, ec)) return std::nullopt;
        std::filesystem::path name = expanded.filename();
        if (name.empty()) name = expanded.parent_path().filename();
        return name.string();
    };
    const auto catalog = [&]() -> std::optional<std::string> {
        std::string name = trim(model);
        if (name.empty()) name = DEFAULT_SUBTITLE_MODEL;
        if (!subtitle_catalog_snapshot_dir(name)) return std::nullopt;
        return name;
    };
    return model_status_text(source, t, "Manual model: {name}", "Manual model: not set", manual, catalog);
}

std::string subtitle_language_code_from_display(std::string_view shown,
                                                const TranslationTable& translations) {
    const std::string text = trim(shown);
    for (const OptionLabel& preset : SUBTITLE_LANGUAGE_PRESETS.entries) {
        if (text == preset.label || text == lookup_translation(translations, preset.label)) {
            return std::string(preset.value);
        }
    }
    return {};
}

std::vector<std::string> subtitle_language_values(const TranslationTable& translations) {
    std::vector<std::string> values = localized_values(SUBTITLE_LANGUAGE_PRESETS, translations);
    values.push_back(lookup_translation(translations, "Custom"));
    return values;
}

}  // namespace corvanta::settings
