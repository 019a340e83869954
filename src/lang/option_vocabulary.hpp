// The option vocabulary: for each option kind an ordered table from stored
// value (what settings, presets and the state file hold) to English label, and
// the conversions between stored values and the labels shown in a language.
// Tables are constant; every function is pure and safe from any thread. A value
// or text that matches nothing gives the default; nothing here throws.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/translations.hpp"

namespace corvanta {

struct OptionLabel {
    std::string_view value;
    std::string_view label;
};

struct OptionTable {
    std::string_view name;
    std::span<const OptionLabel> entries;
    std::string_view default_value;
    // Whether the display operation lower-cases a stored value after trimming it.
    bool lower_case;
};

extern const OptionTable MODE_LABELS;
extern const OptionTable OUTPUT_MODE_LABELS;
extern const OptionTable SUBTITLE_LANGUAGE_PRESETS;
extern const OptionTable SOURCE_MODE_LABELS;
extern const OptionTable VIDEO_SOURCE_STRATEGY_LABELS;
extern const OptionTable MEDIA_TYPE_LABELS;
extern const OptionTable IMAGE_EFFECT_LABELS;
extern const OptionTable CONFLICT_MODE_LABELS;
extern const OptionTable SUBTITLE_OUTPUT_LABELS;
extern const OptionTable SUBTITLE_AUDIO_FILTER_LABELS;
extern const OptionTable SUBTITLE_MUSIC_HANDLING_LABELS;
extern const OptionTable WATERMARK_TARGET_LABELS;
extern const OptionTable WATERMARK_TYPE_LABELS;
extern const OptionTable WATERMARK_LAYOUT_LABELS;
extern const OptionTable WATERMARK_POSITION_LABELS;
extern const OptionTable RESIZE_MODE_LABELS;
extern const OptionTable VIDEO_RESOLUTION_LABELS;
extern const OptionTable VIDEO_QUALITY_LABELS;
extern const OptionTable VIDEO_FPS_LABELS;
extern const OptionTable AUDIO_MODE_LABELS;
extern const OptionTable AUDIO_LOOP_MODE_LABELS;
extern const OptionTable VIDEO_ASPECT_RATIO_LABELS;
extern const OptionTable CROP_RATIO_LABELS;
extern const OptionTable SUBTITLE_POSITION_LABELS;
extern const OptionTable BACKGROUND_FILL_MODE_LABELS;
extern const OptionTable FRAME_MODE_LABELS;
extern const OptionTable LANGUAGE_LABELS;
extern const OptionTable THEME_LABELS;
extern const OptionTable FFMPEG_MODE_LABELS;
extern const OptionTable LOGGING_LEVEL_LABELS;
extern const OptionTable LOG_PATH_MODE_LABELS;

// All the tables above, in declaration order.
std::span<const OptionTable* const> option_tables();

// The entry of a text in a translation table, or the text itself.
std::string lookup_translation(const TranslationTable& table, std::string_view text);

// The translated label of a stored value, or of the default's label when the
// value is not in the table (exact comparison, no trimming).
std::string localized_label(const OptionTable& table, std::string_view value, std::string_view default_value,
                            const TranslationTable& translations);
// The translated labels in table order: a combobox's choice list.
std::vector<std::string> localized_values(const OptionTable& table, const TranslationTable& translations);
// The stored value of a shown text: the first entry whose English label or
// translated label equals the trimmed text; the default otherwise.
std::string value_from_localized_display(const OptionTable& table, std::string_view shown,
                                         std::string_view default_value,
                                         const TranslationTable& translations);

// The display operation of a table: the value trimmed (and lower-cased where
// the table says so), empty counting as the default, then localized_label.
std::string option_display(const OptionTable& table, std::string_view value,
                           const TranslationTable& translations);
// The reverse operation with the table's default.
std::string option_from_display(const OptionTable& table, std::string_view shown,
                                const TranslationTable& translations);

// Members that differ from the generic pattern.
// The code trimmed and lower-cased (empty: "auto"); a code outside the presets shows "Custom".
std::string subtitle_language_display(std::string_view code, const TranslationTable& translations);
// The interface language codes in table order.
std::vector<std::string> ui_language_codes();
// The first code whose name in the current language equals the trimmed text; "en" otherwise.
std::string language_from_display(std::string_view shown, const TranslationTable& translations);
// Reads the two older stored levels as "errors_executions".
std::string logging_level_display(std::string_view value, const TranslationTable& translations);
// Also accepts the stored value itself ("1920_1080").
std::string video_resolution_from_display(std::string_view shown, const TranslationTable& translations);

}  // namespace corvanta
