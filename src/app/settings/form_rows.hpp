// The three options pages (general, image, video) as row tables: what each row
// shows, which state variable it edits, which settings keys it registers and
// which widget groups hold its widgets. A row is named by the variable it edits
// and placed by its position, so a row put in between renumbers nothing. The page builder turns the rows into
// widgets; the visibility rules and the preset highlight read the groups and the
// registry plan. Constant data, safe from any thread; nothing here throws.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "lang/option_vocabulary.hpp"

namespace corvanta::settings {

enum class Page { general, image, video };

enum class RowKind {
    section,       // header row: title and a "?" button opening the help topic
    check,         // themed check button alone in column 0
    combo,         // read-only combobox of translated labels (variable: the display companion)
    value_combo,   // read-only combobox of untranslated values written straight into the variable
    entry,         // text entry
    framed_entry,  // an entry inside a frame of its own
    chooser,       // button above an entry
    colour,        // entry beside a "Pick color" button
    slider,        // slider beside a value label
    combo_stack,   // several captioned comboboxes stacked in one grid row (children)
    entry_stack,   // several captioned entries stacked in one frame (children)
    language,      // subtitle language presets, or "Custom"
    action,        // button spanning both columns
};

// What a row does when its control is used.
enum class Action {
    none,
    mode_display_change,         // file-mode combobox
    output_mode_display_change,  // output-mode combobox
    watermark_type_change,       // write the value, then every visibility rule
    audio_loop_change,           // the flag follows whether the label maps to "loop"
    toggle_metadata,             // "Write metadata" by the user
    choose_output_path,
    choose_watermark,
    choose_watermark_color,
    choose_watermark_stroke_color,
    choose_watermark_background_color,
    choose_background_color,
    choose_subtitle_color,
    choose_subtitle_stroke_color,
    choose_subtitle_background_color,
    choose_prepend_path,
    choose_append_path,
    choose_replace_path,
    choose_video_audio_path,
    compatibility_check,
};

// One widget of a row: the caption in column 0, the field in column 1 (a
// composite frame as a whole), or one control inside the field.
enum class Part {
    label,
    field,        // the field itself, or a composite row's frame
    control,      // the row's editing control (the entry of a chooser or colour row, the slider)
    button,       // the chooser or "Pick color" button
    value_label,  // the value shown beside a slider
    child0,       // the controls of a stacked row, in order
    child1,
    child2,
};

struct Registration {
    std::string_view key;
    Part part;
};

// One captioned control of a stacked row.
struct StackItem {
    std::string_view label{};
    std::string_view variable{};
    std::string_view value_variable{};
    const OptionTable* labels = nullptr;
    int width = 0;
};

struct FormRow {
    RowKind kind = RowKind::entry;
    // English caption, check button text, section title or button text.
    std::string_view label{};
    // A caption shown through a text variable instead of a fixed text.
    std::string_view label_variable{};
    // The variable the control shows (a combobox's display companion).
    std::string_view variable{};
    // The stored value a combobox selection writes, mapped back from the label.
    std::string_view value_variable{};
    const OptionTable* labels = nullptr;
    std::span<const std::string_view> values{};  // the untranslated choices of a value_combo
    int width = 0;                               // requested width in characters; 0 for none
    std::string_view button{};                   // chooser button text
    Action action = Action::none;
    std::vector<Registration> registrations{};
    std::vector<StackItem> items{};
    std::string_view help{};       // section: the help topic
    std::string_view help_text{};  // section: a fixed help sentence instead of a topic
    int slider_from = 0, slider_to = 0;
    std::string_view value_label_variable{};  // slider: the text beside it
    std::string_view chooser_title{};         // chooser: the dialog title (English)
    std::string_view media_type_variable{};   // clip chooser: the clip's media type
};

// The rows of a page, top to bottom.
const std::vector<FormRow>& page_rows(Page page);
std::span<const Page> all_pages();
std::string_view page_name(Page page);
// A row's name: the value variable it edits (a combobox's stored value, a stack's
// first), or a section's or button's text.
std::string_view row_name(const FormRow& row);
// The row of that name on a page, or nullptr.
const FormRow* find_row(Page page, std::string_view name);
// A row's place on its page (its grid row), or -1.
int row_position(Page page, std::string_view name);
// The stored values the control of a value variable offers, in its order: the
// entries of its label table, or a value combobox's values; empty when no
// control of the pages offers choices for it.
std::vector<std::string_view> offered_values(std::string_view value_variable);

// A member of a widget group: one part of one row of a page. whole stands for
// the caption and the field (a check button row has only its button).
enum class Member { whole, label, field, control, value_label, child0 };

struct GroupMember {
    std::string_view row;
    Member part;
};

struct WidgetGroup {
    std::string_view name;
    Page page;
    std::vector<GroupMember> members;
};

// Every widget group of the pages, in the order the controller names them.
const std::vector<WidgetGroup>& widget_groups();
const WidgetGroup* find_group(std::string_view name);

// Single-widget references of the pages (pattern_entry, metadata_author_widget, ...).
struct WidgetAttribute {
    std::string_view name;
    Page page;
    std::string_view row;
    Member part;
};
const std::vector<WidgetAttribute>& widget_attributes();

// The registrations of all three pages in build order: what the setting-widget
// registry holds once the pages are built.
struct PlannedRegistration {
    std::string_view key;
    Page page;
    std::string_view row;
    Part part;
};
std::vector<PlannedRegistration> registry_plan();

}  // namespace corvanta::settings
