// What keeps the settings form consistent while values change, as data and pure
// functions: the visibility rules of the dependent rows, the write handlers the
// form installs on the state variables, the label mirrors, the corrections a
// file-mode change makes, the audio mode of a loaded record and the derived
// texts (captions, percentages, model status lines). The controller reads the
// variables into a FormReader, evaluates, and applies the outcome to widgets.
// Pure: safe from any thread, nothing here throws (model status lines look at
// the model folders and report anything missing as "not set" / "not downloaded").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/option_vocabulary.hpp"

namespace corvanta::settings {

// Reads the form's variables by name.
struct FormReader {
    std::function<std::string(std::string_view)> text;
    std::function<bool(std::string_view)> flag;
    // Whether the subtitle language combobox shows no preset label ("Custom").
    std::function<bool()> language_is_custom;
};

// One condition of a rule: every condition of a rule must hold.
struct Condition {
    enum class Kind { flag_on, one_of, custom_language };
    Kind kind;
    std::string_view variable;
    std::vector<std::string_view> values;
};

struct VisibilityRule {
    std::string_view group;
    std::vector<Condition> all_of;
};

// The group rules in the order they are applied: a widget in several groups
// ends in the state of the last rule that covers it.
const std::vector<VisibilityRule>& visibility_rules();
bool rule_holds(const VisibilityRule& rule, const FormReader& form);

struct GroupVisibility {
    std::string_view group;
    bool shown;
};

// One whole visibility pass, in the order it is applied.
struct VisibilityOutcome {
    bool output_path_shown = false;         // output_path_label and output_path_frame
    bool ffmpeg_path_shown = false;         // the settings dialog's FFmpeg path rows
    std::string_view frame_interval_label;  // English key
    std::string_view resize_value_label;    // English key
    bool maintain_aspect_enabled = true;
    bool rename_entries_enabled = false;
    std::vector<GroupVisibility> groups;  // the rules above, in order
    bool lossy_controls_enabled = true;   // compression_lossy_widgets
};
VisibilityOutcome evaluate_visibility(const FormReader& form);

// Every variable the visibility pass reads, in the order first read: a write to
// any of them schedules a pass, a write to no other does.
const std::vector<std::string_view>& visibility_inputs();

// Selector rows: shown and enabled only in file mode "custom".
bool selector_shown(std::string_view mode);

std::string_view frame_interval_label_key(std::string_view frame_mode);
std::string_view resize_value_label_key(std::string_view resize_mode);

// The corrections a file-mode change makes: (variable, new value) pairs.
std::vector<std::pair<std::string_view, std::string_view>> mode_corrections(const FormReader& form);

// "add" when the add flag is on, else "mute" when the mute flag is on, else "source".
std::string_view audio_mode_from_flags(bool add_audio, bool mute_audio);

// The slider value text: the number cut to a whole number, then "%".
std::string percent_text(std::string_view slider_value);

// What a write handler does.
enum class Handler {
    queue_refresh,
    feature_visibility,
    quality_label,
    opacity_label,
    frame_interval_label,
    sync_mode_display,
    sync_output_mode_display,
    bg_model_source,
    bg_model_description,
    subtitle_model_source,
    subtitle_model_description,
    subtitle_language_display,
    subtitle_custom_language,
    label_mirror,
    header_actions,
    audio_mode_var,
    audio_mode_display,
    save_ui_state,
};

struct LiveUpdate {
    std::string_view variable;
    Handler handler;
};

// Every write handler the form installs once at start-up, in installation order.
const std::vector<LiveUpdate>& live_updates();

// A value variable whose display companion follows it on every write.
struct LabelMirror {
    std::string_view variable;
    std::string_view companion;
    const OptionTable* labels;
};
// The 28 option variables mirrored into their companions.
std::vector<LabelMirror> label_mirrors();
// The companions the full label refresh sets (all but the subtitle language).
std::vector<LabelMirror> refreshed_companions();

// Model status lines (the translation lookup fills in the language).
using Translate = std::function<std::string(std::string_view)>;
std::string bg_model_status_text(std::string_view source, std::string_view model, std::string_view path,
                                 const Translate& t);
std::string subtitle_model_status_text(std::string_view source, std::string_view model, std::string_view path,
                                       const Translate& t);

// The subtitle language preset code a combobox text names (English label or its
// translation, trimmed), or "" for the custom code.
std::string subtitle_language_code_from_display(std::string_view shown, const TranslationTable& translations);
// The ten choices of the language combobox: the preset labels, then "Custom".
std::vector<std::string> subtitle_language_values(const TranslationTable& translations);

}  // namespace corvanta::settings
