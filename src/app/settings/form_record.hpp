// The bridge between the form (the controller's state variables) and a
// BatchSettings record: one row per record field names its variable, how a
// gather reads it and how a load writes it. gather_settings and load_settings
// (CorvantaApp, form section) are the two loops over this table. Pure data and
// pure helpers here; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace corvanta {

// How gathering reads a field from the form.
enum class FormGather {
    unchanged,       // the variable's value (text or flag)
    truncated,       // a slider's whole value
    trimmed,         // blanks around removed
    trimmed_or,      // trimmed; the record's default when nothing is left
    whole_or,        // a decimal integer, else the record's default
    number_or,       // a decimal number (comma read as point), else the record's default
    preset_folder,   // output mode is "preset_folder"
    bg_model,        // "u2net_custom" for a manual source, else the catalogue name or the default
    audio_mute,      // audio mode is "mute"
    audio_add,       // audio mode is "add"
    always_true,
    fps,             // 60 when the rate reads 60 or more, else 30
    trim_switch,     // the switch, or a trim start or end above 0
    bitrate,         // the profile's bitrate for the resolution and aspect ratio
    record_default,  // not taken from the form at all
};

// How loading writes a field into the form.
enum class FormLoad {
    skip,            // never written by a load
    plain,           // the stored value as the variable's kind (numbers as decimal text)
    file_mode,       // the older "mixed" loads as "all"
    output_mode,     // a stored preset subfolder loads as "preset_folder"
    image_format,    // image_target_format, else target_format
    or_fallback,     // the stored text, the record's default when it is empty
    font,            // trimmed when it is a font choice, else the record's default
    resolution,      // matched by value or label, else the labels' default
    fps,             // whole reading, 30 when unreadable or zero; then "60" or "30"
    always_true,
    bg_switch,       // on when either removal flag is set
    bitrate_profile, // the nearest quality profile of the stored bitrate
};

// What a load refreshes right after writing the row.
enum class FormAfter { none, quality_label, opacity_label, audio_mode, subtitle_language };

struct FormFieldRow {
    std::string_view field;
    std::string_view var;  // "" when no variable holds it
    FormGather gather;
    FormLoad load;
    FormAfter after = FormAfter::none;
};

// Every record field exactly once, in the order a load writes them.
const std::vector<FormFieldRow>& form_field_table();

// Whether two stored values count as the same setting: equal texts, equal
// truth values and equal numbers (1080 equals 1080.0, true equals 1); a text
// never equals a number.
bool same_setting_value(const Json& a, const Json& b);

// The keys of `after`, in its order, whose values differ from `before` (a key
// missing from before counts as changed).
std::vector<std::string> changed_setting_keys(const Json& before, const Json& after);

// The record's default of a field as form text ("" for no such field): the one
// fallback of the readings and loads that need one.
std::string record_default_text(std::string_view field);

// A stored value as the text a form field shows: whole numbers without a
// point, fractions in their shortest form with at least one decimal ("3.0"),
// texts unchanged.
std::string form_text_of(const Json& value);

}  // namespace corvanta
