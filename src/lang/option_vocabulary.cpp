/*
 * Each kind of option gets a constant array of stored value and English label pairs, wrapped in an
 * exported OptionTable with its default and a lower-casing flag, and the functions below convert
 * between stored values and shown labels. Going out, option_display trims a value and may
 * lower-case it, then localized_label finds its label, and lookup_translation swaps in the
 * translation where one exists. Coming back, value_from_localized_display matches the English or
 * translated label. A few wrappers change this pattern for subtitle languages, interface
 * languages, logging levels and resolutions.
 */
#include "lang/option_vocabulary.hpp"

#include <algorithm>
#include <cctype>

namespace corvanta {

namespace {

// The arrays sit in an unnamed namespace and are reached only through the OptionTable spans below.
// Entry order is the order that choice lists show.
constexpr OptionLabel MODE[] = {
    {"all", "All"}, {"image", "Images"}, {"video", "Videos"}, {"custom", "Custom Pattern"}};
constexpr OptionLabel OUTPUT_MODE[] = {{"same_folder", "Same folder"},
                                       {"new_folder", "New export folder"},
                                       {"preset_folder", "Preset folder"},
                                       {"custom", "Custom path"}};
constexpr OptionLabel SUBTITLE_LANGUAGE[] = {
    {"auto", "Auto detect"},   {"en", "English (en)"}, {"de", "German (de)"},
    {"es", "Spanish (es)"},    {"fr", "French (fr)"},  {"it", "Italian (it)"},
    {"pt", "Portuguese (pt)"}, {"pl", "Polish (pl)"},  {"ru", "Russian (ru)"}};
constexpr OptionLabel SOURCE_MODE[] = {{"catalog", "catalog"}, {"manual", "manual"}};
constexpr OptionLabel VIDEO_SOURCE_STRATEGY[] = {{"none", "No extra clip"},
                                                 {"append", "Append"},
                                                 {"prepend", "Prepend"},
                                                 {"prepend_append", "Prepend + Append"},
                                                 {"replace", "Replace source"}};
constexpr OptionLabel MEDIA_TYPE[] = {{"video", "Video"}, {"image", "Image"}};
constexpr OptionLabel IMAGE_EFFECT[] = {{"none", "None"},
                                        {"zoom_in", "Zoom in"},
                                        {"zoom_out", "Zoom out"},
                                        {"pan_left_to_right", "Pan left to right"},
                                        {"pan_right_to_left", "Pan right to left"},
                                        {"pan_top_to_bottom", "Pan top to bottom"},
                                        {"pan_bottom_to_top", "Pan bottom to top"},
                                        {"rotate_left", "Rotate left"},
                                        {"rotate_right", "Rotate right"}};
constexpr OptionLabel CONFLICT_MODE[] = {
    {"overwrite", "Overwrite existing"}, {"skip", "Skip existing"}, {"rename", "Auto-rename new file"}};
constexpr OptionLabel SUBTITLE_OUTPUT[] = {{"burn_in", "Burn into video"},
                                           {"sidecar_srt", "Subtitle file (.srt)"},
                                           {"both", "File + burned into video"}};
constexpr OptionLabel SUBTITLE_AUDIO_FILTER[] = {{"off", "Off"},
                                                 {"vad_only", "VAD only"},
                                                 {"speech_focus", "Speech focus"},
                                                 {"aggressive", "Aggressive speech"}};
constexpr OptionLabel SUBTITLE_MUSIC_HANDLING[] = {{"raw", "Keep raw transcript"},
                                                   {"tag", "Replace weak with [Music]"},
                                                   {"skip", "Skip weak/music segments"}};
constexpr OptionLabel WATERMARK_TARGET[] = {
    {"image", "Images only"}, {"video", "Final videos only"}, {"both", "Images + final videos"}};
constexpr OptionLabel WATERMARK_TYPE[] = {{"text", "Text"}, {"image", "Image"}, {"both", "Text + Image"}};
constexpr OptionLabel WATERMARK_LAYOUT[] = {
    {"above", "Text above image"},     {"below", "Text below image"}, {"left", "Text left of image"},
    {"right", "Text right of image"},  {"top", "Text on image top"},  {"bottom", "Text on image bottom"},
    {"center", "Text on image center"}};
// These stored values are mixed-case and hold spaces, so the table is exported with lower_case
// false. Lowering "Bottom Right" to "bottom right" would match no entry and show the default.
constexpr OptionLabel WATERMARK_POSITION[] = {
    {"Top Left", "Top left"},        {"Top Center", "Top center"},
    {"Top Right", "Top right"},      {"Center", "Center"},
    {"Bottom Left", "Bottom left"},  {"Bottom Center", "Bottom center"},
    {"Bottom Right", "Bottom right"}};
constexpr OptionLabel RESIZE_MODE[] = {
    {"width", "Width"}, {"height", "Height"}, {"percentage", "Percentage"}};
// Stored values write width and height with an underscore, and video_resolution_from_display also
// accepts them as shown text.
constexpr OptionLabel VIDEO_RESOLUTION[] = {{"original", "Original"},
                                            {"3840_2160", "4K = 3840x2160"},
                                            {"1920_1080", "HD = 1920x1080"},
                                            {"1280_720", "720p = 1280x720"},
                                            {"854_480", "SD = 854x480"}};
constexpr OptionLabel VIDEO_QUALITY[] = {{"Low", "Low"}, {"Medium", "Medium"}, {"High", "High"}};
constexpr OptionLabel VIDEO_FPS[] = {{"30", "30 FPS"}, {"60", "60 FPS"}};
constexpr OptionLabel AUDIO_MODE[] = {
    {"source", "Keep source audio"}, {"mute", "Mute audio"}, {"add", "Replace with added audio"}};
constexpr OptionLabel AUDIO_LOOP_MODE[] = {{"once", "Play once"}, {"loop", "Loop to video length"}};
constexpr OptionLabel VIDEO_ASPECT_RATIO[] = {{"Original", "Original"}, {"16:9", "16:9"}, {"9:16", "9:16"},
                                              {"4:5", "4:5"},           {"5:4", "5:4"},   {"1:1", "1:1"}};
constexpr OptionLabel CROP_RATIO[] = {{"Original", "Original"}, {"1:1", "1:1"},   {"4:5", "4:5"},
                                      {"16:9", "16:9"},         {"9:16", "9:16"}, {"3:2", "3:2"}};
constexpr OptionLabel SUBTITLE_POSITION[] = {{"Top", "Top"}, {"Middle", "Middle"}, {"Bottom", "Bottom"}};
constexpr OptionLabel BACKGROUND_FILL_MODE[] = {{"transparent", "Transparent"}, {"color", "Color"}};
constexpr OptionLabel FRAME_MODE[] = {
    {"thumbnail", "Thumbnail"}, {"every_x_seconds", "Every X seconds"}, {"image_sequence", "Image sequence"}};
// English comes first, then one entry per CORVANTA_LANGUAGE line of languages.inc. The code is
// stringified as the stored value and the English name is the label. translations.cpp expands the
// same file, so both see the same codes.
constexpr OptionLabel LANGUAGE[] = {
    {"en", "English"},
#define CORVANTA_LANGUAGE(code, english_name) {#code, english_name},
#include "lang/languages.inc"
#undef CORVANTA_LANGUAGE
};
constexpr OptionLabel THEME[] = {{"system", "System"}, {"dark", "Dark"}, {"light", "Light"}};
constexpr OptionLabel FFMPEG_MODE[] = {{"bundled", "Bundled"}, {"system", "System"}, {"custom", "Custom"}};
// The two older stored levels that logging_level_display maps onto errors_executions have no
// entries here, so option_display alone would show them as the default.
constexpr OptionLabel LOGGING_LEVEL[] = {{"automation_errors", "Automation errors only"},
                                         {"batch_automation_errors", "Batch + automation errors only"},
                                         {"errors_executions", "Errors + executions"}};
constexpr OptionLabel LOG_PATH_MODE[] = {{"default", "Default"}, {"custom", "Custom"}};

// Strips whitespace at both ends by narrowing the view, copying nothing. The cast to unsigned char
// keeps bytes above 127 from reaching isspace as negative values.
std::string_view trim_view(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Lower-cases a copy byte by byte with tolower and leaves the input view untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// Each table's default is one of its array's values, so an unmatched value still falls back to a
// real label. The last field says whether option_display lower-cases stored values. A table marked
// true must keep its values lower case, or no lowered key could match them.
const OptionTable MODE_LABELS{"MODE_LABELS", MODE, "all", false};
const OptionTable OUTPUT_MODE_LABELS{"OUTPUT_MODE_LABELS", OUTPUT_MODE, "new_folder", false};
const OptionTable SUBTITLE_LANGUAGE_PRESETS{"SUBTITLE_LANGUAGE_PRESETS", SUBTITLE_LANGUAGE, "auto", true};
const OptionTable SOURCE_MODE_LABELS{"SOURCE_MODE_LABELS", SOURCE_MODE, "catalog", true};
const OptionTable VIDEO_SOURCE_STRATEGY_LABELS{"VIDEO_SOURCE_STRATEGY_LABELS", VIDEO_SOURCE_STRATEGY, "none",
                                               true};
const OptionTable MEDIA_TYPE_LABELS{"MEDIA_TYPE_LABELS", MEDIA_TYPE, "video", true};
const OptionTable IMAGE_EFFECT_LABELS{"IMAGE_EFFECT_LABELS", IMAGE_EFFECT, "none", true};
const OptionTable CONFLICT_MODE_LABELS{"CONFLICT_MODE_LABELS", CONFLICT_MODE, "rename", true};
const OptionTable SUBTITLE_OUTPUT_LABELS{"SUBTITLE_OUTPUT_LABELS", SUBTITLE_OUTPUT, "burn_in", true};
const OptionTable SUBTITLE_AUDIO_FILTER_LABELS{"SUBTITLE_AUDIO_FILTER_LABELS", SUBTITLE_AUDIO_FILTER, "off",
                                               true};
const OptionTable SUBTITLE_MUSIC_HANDLING_LABELS{"SUBTITLE_MUSIC_HANDLING_LABELS", SUBTITLE_MUSIC_HANDLING,
                                                 "raw", true};
const OptionTable WATERMARK_TARGET_LABELS{"WATERMARK_TARGET_LABELS", WATERMARK_TARGET, "image", true};
const OptionTable WATERMARK_TYPE_LABELS{"WATERMARK_TYPE_LABELS", WATERMARK_TYPE, "text", false};
const OptionTable WATERMARK_LAYOUT_LABELS{"WATERMARK_LAYOUT_LABELS", WATERMARK_LAYOUT, "right", false};
const OptionTable WATERMARK_POSITION_LABELS{"WATERMARK_POSITION_LABELS", WATERMARK_POSITION, "Bottom Right",
                                            false};
const OptionTable RESIZE_MODE_LABELS{"RESIZE_MODE_LABELS", RESIZE_MODE, "width", false};
const OptionTable VIDEO_RESOLUTION_LABELS{"VIDEO_RESOLUTION_LABELS", VIDEO_RESOLUTION, "original", true};
const OptionTable VIDEO_QUALITY_LABELS{"VIDEO_QUALITY_LABELS", VIDEO_QUALITY, "Medium", false};
const OptionTable VIDEO_FPS_LABELS{"VIDEO_FPS_LABELS", VIDEO_FPS, "30", false};
const OptionTable AUDIO_MODE_LABELS{"AUDIO_MODE_LABELS", AUDIO_MODE, "source", true};
const OptionTable AUDIO_LOOP_MODE_LABELS{"AUDIO_LOOP_MODE_LABELS", AUDIO_LOOP_MODE, "loop", true};
const OptionTable VIDEO_ASPECT_RATIO_LABELS{"VIDEO_ASPECT_RATIO_LABELS", VIDEO_ASPECT_RATIO, "Original",
                                            false};
const OptionTable CROP_RATIO_LABELS{"CROP_RATIO_LABELS", CROP_RATIO, "Original", false};
const OptionTable SUBTITLE_POSITION_LABELS{"SUBTITLE_POSITION_LABELS", SUBTITLE_POSITION, "Bottom", false};
const OptionTable BACKGROUND_FILL_MODE_LABELS{"BACKGROUND_FILL_MODE_LABELS", BACKGROUND_FILL_MODE,
                                              "transparent", false};
const OptionTable FRAME_MODE_LABELS{"FRAME_MODE_LABELS", FRAME_MODE, "thumbnail", false};
const OptionTable LANGUAGE_LABELS{"LANGUAGE_LABELS", LANGUAGE, "en", true};
const OptionTable THEME_LABELS{"THEME_LABELS", THEME, "system", false};
const OptionTable FFMPEG_MODE_LABELS{"FFMPEG_MODE_LABELS", FFMPEG_MODE, "bundled", false};
const OptionTable LOGGING_LEVEL_LABELS{"LOGGING_LEVEL_LABELS", LOGGING_LEVEL, "automation_errors", false};
const OptionTable LOG_PATH_MODE_LABELS{"LOG_PATH_MODE_LABELS", LOG_PATH_MODE, "default", false};

// Built once on the first call and kept for the program's life, so the returned span stays valid.
// A new table must be listed here as well as declared, or it will not appear in the span.
std::span<const OptionTable* const> option_tables() {
    static const auto tables = std::to_array<const OptionTable*>({
        &MODE_LABELS,
        &OUTPUT_MODE_LABELS,
        &SUBTITLE_LANGUAGE_PRESETS,
        &SOURCE_MODE_LABELS,
        &VIDEO_SOURCE_STRATEGY_LABELS,
        &MEDIA_TYPE_LABELS,
        &IMAGE_EFFECT_LABELS,
        &CONFLICT_MODE_LABELS,
        &SUBTITLE_OUTPUT_LABELS,
        &SUBTITLE_AUDIO_FILTER_LABELS,
        &SUBTITLE_MUSIC_HANDLING_LABELS,
        &WATERMARK_TARGET_LABELS,
        &WATERMARK_TYPE_LABELS,
        &WATERMARK_LAYOUT_LABELS,
        &WATERMARK_POSITION_LABELS,
        &RESIZE_MODE_LABELS,
        &VIDEO_RESOLUTION_LABELS,
        &VIDEO_QUALITY_LABELS,
        &VIDEO_FPS_LABELS,
        &AUDIO_MODE_LABELS,
        &AUDIO_LOOP_MODE_LABELS,
        &VIDEO_ASPECT_RATIO_LABELS,
        &CROP_RATIO_LABELS,
        &SUBTITLE_POSITION_LABELS,
        &BACKGROUND_FILL_MODE_LABELS,
        &FRAME_MODE_LABELS,
        &LANGUAGE_LABELS,
        &THEME_LABELS,
        &FFMPEG_MODE_LABELS,
        &LOGGING_LEVEL_LABELS,
        &LOG_PATH_MODE_LABELS,
    });
    return tables;
}

// A missing entry falls back to the English text itself, so an untranslated label or an empty
// table shows English. The result is a copy either way.
std::string lookup_translation(const TranslationTable& table, std::string_view text) {
    auto it = table.find(text);
    return std::string(it == table.end() ? text : it->second);
}

// One pass does both jobs. It returns at the first entry whose value matches exactly, and
// meanwhile remembers the label of the first entry holding default_value. For example,
// CONFLICT_MODE_LABELS with "merge" and default "rename" matches nothing and returns the
// translation of "Auto-rename new file". The default is a parameter, so callers may pass one other
// than the table's own.
std::string localized_label(const OptionTable& table, std::string_view value, std::string_view default_value,
                            const TranslationTable& translations) {
    std::string_view fallback;
    for (const OptionLabel& entry : table.entries) {
        if (entry.value == value) return lookup_translation(translations, entry.label);
        if (entry.value == default_value && fallback.empty()) fallback = entry.label;
    }
    return lookup_translation(translations, fallback);
}

// Reserves one slot per entry and keeps table order, so position i of the list is entries[i] and a
// chosen index leads back to its stored value.
std::vector<std::string> localized_values(const OptionTable& table, const TranslationTable& translations) {
    std::vector<std::string> out;
    out.reserve(table.entries.size());
    for (const OptionLabel& entry : table.entries)
        out.push_back(lookup_translation(translations, entry.label));
    return out;
}

// The English label is tried before its translation, so English text still maps back while another
// language is active. Stored values themselves are not matched. When two entries share a label the
// first one wins, and unmatched text returns default_value without checking it.
std::string value_from_localized_display(const OptionTable& table, std::string_view shown,
                                         std::string_view default_value,
                                         const TranslationTable& translations) {
    const std::string_view text = trim_view(shown);
    for (const OptionLabel& entry : table.entries) {
        if (entry.label == text || lookup_translation(translations, entry.label) == text) {
            return std::string(entry.value);
        }
    }
    return std::string(default_value);
}

std::string option_display(const OptionTable& table, std::string_view value,
                           const TranslationTable& translations) {
    std::string key(trim_view(value));
    // Only tables flagged lower_case fold case; elsewhere matching is case-sensitive. So "Image"
    // against MODE_LABELS matches no entry and shows the default "All".
    if (table.lower_case) key = lowered(key);
    // An empty value after trimming stands for the default, and a non-empty unknown key reaches
    // the same label through localized_label's fallback. Example: SUBTITLE_OUTPUT_LABELS with "
    // BURN_IN " becomes "burn_in" and shows "Burn into video", translated.
    if (key.empty()) key = table.default_value;
    return localized_label(table, key, table.default_value, translations);
}

std::string option_from_display(const OptionTable& table, std::string_view shown,
                                const TranslationTable& translations) {
    return value_from_localized_display(table, shown, table.default_value, translations);
}

// Unlike option_display, an unknown code does not show the default but the translated "Custom". So
// " NL" becomes "nl", matches no preset and reads as Custom, while an empty code counts as "auto".
std::string subtitle_language_display(std::string_view code, const TranslationTable& translations) {
    std::string key = lowered(trim_view(code));
    if (key.empty()) key = "auto";
    for (const OptionLabel& entry : SUBTITLE_LANGUAGE_PRESETS.entries) {
        if (entry.value == key) return lookup_translation(translations, entry.label);
    }
    return lookup_translation(translations, "Custom");
}

// Returns a fresh copy of every stored value of LANGUAGE_LABELS on each call, with "en" first.
std::vector<std::string> ui_language_codes() {
    std::vector<std::string> codes;
    for (const OptionLabel& entry : LANGUAGE_LABELS.entries) codes.emplace_back(entry.value);
    return codes;
}

// Compares the trimmed text with each code's display through option_display, so only the label as
// currently shown matches: the translated name where the table has one, otherwise the English
// name. Each call rebuilds the code list and one label per code, and no match gives "en".
std::string language_from_display(std::string_view shown, const TranslationTable& translations) {
    const std::string_view text = trim_view(shown);
    for (const std::string& code : ui_language_codes()) {
        if (option_display(LANGUAGE_LABELS, code, translations) == text) return code;
    }
    return "en";
}

std::string logging_level_display(std::string_view value, const TranslationTable& translations) {
    std::string_view key = trim_view(value);
    // The two older names are mapped after trimming and before the table lookup. The table does
    // not fold case, so these names must match exactly.
    if (key == "automation_error_exec" || key == "manual_batch_automation") key = "errors_executions";
    return option_display(LOGGING_LEVEL_LABELS, key, translations);
}

// Tries the stored value, the English label and the translated label of each entry, in that order.
// "1920_1080" and "HD = 1920x1080" both give "1920_1080", and anything else gives "original".
std::string video_resolution_from_display(std::string_view shown, const TranslationTable& translations) {
    const std::string_view text = trim_view(shown);
    for (const OptionLabel& entry : VIDEO_RESOLUTION_LABELS.entries) {
        if (entry.value == text || entry.label == text ||
            lookup_translation(translations, entry.label) == text) {
            return std::string(entry.value);
        }
    }
    return std::string(VIDEO_RESOLUTION_LABELS.default_value);
}

}  // namespace corvanta
