#include "lang/option_vocabulary.hpp"

#include <gtest/gtest.h>

#include <set>

#include "lang/translations.hpp"

namespace corvanta {
namespace {

// A small German table of our own, so that the cases do not depend on the
// wording of the real one.
const TranslationTable& german() {
    static const TranslationTable table = {
        {"Skip existing", "Vorhandene überspringen"},
        {"Text", "Text"},
        {"Image", "Bild"},
        {"Bottom right", "Unten rechts"},
        {"Top left", "Oben links"},
        {"Medium", "Mittel"},
        {"High", "Hoch"},
        {"Dark", "Dunkel"},
        {"System", "System"},
        {"Errors + executions", "Fehler + Ausführungen"},
        {"English", "Englisch"},
        {"German", "Deutsch"},
        {"Russian", "Russisch"},
        {"Custom", "Benutzerdefiniert"},
        {"Append", "Anhängen"},
        {"Prepend", "Anhängen"},  // a clash on purpose
    };
    return table;
}

const TranslationTable& english() { return get_translations("en"); }

TEST(OptionVocabulary, TablesWithDistinctNamesDefaultsInsideAndDistinctValues) {
    const auto& tables = option_tables();
    EXPECT_EQ(tables.front(), &MODE_LABELS);
    EXPECT_EQ(tables.back(), &LOG_PATH_MODE_LABELS);
    std::set<std::string_view> names;
    for (const OptionTable* table : tables) {
        names.insert(table->name);
        std::set<std::string_view> values, labels;
        bool default_found = false;
        for (const OptionLabel& entry : table->entries) {
            values.insert(entry.value);
            labels.insert(entry.label);
            default_found = default_found || entry.value == table->default_value;
        }
        EXPECT_TRUE(default_found) << table->name;
        EXPECT_EQ(values.size(), table->entries.size()) << table->name;
        EXPECT_EQ(labels.size(), table->entries.size()) << table->name;
    }
    EXPECT_EQ(names.size(), tables.size());
}

// For every table and every language table (the real ones and English): each
// stored value shows as a label that converts back to it, and so does the
// English label.
TEST(OptionVocabulary, LabelsAndValuesRoundTripInEveryLanguage) {
    std::vector<std::pair<std::string, const TranslationTable*>> languages = {{"en", &english()}};
    for (const auto& [code, table] : translations_by_language()) languages.emplace_back(code, table);
    for (const auto& [code, translations] : languages) {
        for (const OptionTable* table : option_tables()) {
            const std::vector<std::string> shown = localized_values(*table, *translations);
            ASSERT_EQ(shown.size(), table->entries.size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const OptionLabel& entry = table->entries[i];
                const std::string display = table == &SUBTITLE_LANGUAGE_PRESETS
                                                ? subtitle_language_display(entry.value, *translations)
                                                : option_display(*table, entry.value, *translations);
                EXPECT_EQ(display, shown[i]) << code << " " << table->name;
                EXPECT_EQ(option_from_display(*table, display, *translations), entry.value)
                    << code << " " << table->name << " " << display;
                EXPECT_EQ(option_from_display(*table, entry.label, *translations), entry.value)
                    << code << " " << table->name;
                EXPECT_EQ(option_from_display(*table, "  " + display + " ", *translations), entry.value);
            }
            EXPECT_EQ(option_from_display(*table, "no such label", *translations), table->default_value);
            EXPECT_EQ(option_from_display(*table, "", *translations), table->default_value);
        }
        for (const std::string& language : ui_language_codes()) {
            EXPECT_EQ(language_from_display(option_display(LANGUAGE_LABELS, language, *translations),
                                            *translations),
                      language)
                << code;
        }
    }
}

TEST(OptionVocabulary, DisplayTrimsLowerCasesOnlyWhereTheTableSaysAndFallsBackToTheDefault) {
    const TranslationTable& de = german();
    EXPECT_EQ(option_display(CONFLICT_MODE_LABELS, "  SKIP ", de), "Vorhandene überspringen");
    EXPECT_EQ(option_display(WATERMARK_TYPE_LABELS, "TEXT", de), "Text");
    EXPECT_EQ(option_display(WATERMARK_TYPE_LABELS, "IMAGE", de), "Text");  // not lower-cased: the default
    EXPECT_EQ(option_display(WATERMARK_TYPE_LABELS, "image", de), "Bild");
    EXPECT_EQ(option_display(WATERMARK_POSITION_LABELS, "top left", de), "Unten rechts");
    EXPECT_EQ(option_from_display(WATERMARK_POSITION_LABELS, "Top left", de), "Top Left");
    EXPECT_EQ(option_from_display(WATERMARK_POSITION_LABELS, "Oben links", de), "Top Left");
    EXPECT_EQ(option_display(VIDEO_QUALITY_LABELS, "high", de), "Mittel");
    EXPECT_EQ(option_display(VIDEO_QUALITY_LABELS, "High", de), "Hoch");
    EXPECT_EQ(option_display(VIDEO_QUALITY_LABELS, "", de), "Mittel");
    EXPECT_EQ(option_from_display(VIDEO_QUALITY_LABELS, "high", de), "Medium");  // case-sensitive
    EXPECT_EQ(option_from_display(VIDEO_FPS_LABELS, "60", de), "30");
    EXPECT_EQ(option_from_display(VIDEO_FPS_LABELS, "60 FPS", de), "60");
    EXPECT_EQ(option_from_display(THEME_LABELS, "Dark", de), "dark");
    EXPECT_EQ(option_from_display(THEME_LABELS, "Dunkel", de), "dark");
    EXPECT_EQ(option_from_display(THEME_LABELS, "", de), "system");
    EXPECT_EQ(option_from_display(THEME_LABELS, "dunkel", de), "system");
    // Two labels with one translation: the earlier entry wins.
    EXPECT_EQ(option_from_display(VIDEO_SOURCE_STRATEGY_LABELS, "Anhängen", de), "append");
    // The generic conversions with an explicit default.
    EXPECT_EQ(localized_label(MODE_LABELS, "image ", "all", english()), "All");
    EXPECT_EQ(value_from_localized_display(MODE_LABELS, " Images ", "custom", english()), "image");
    EXPECT_EQ(value_from_localized_display(MODE_LABELS, "Bilder", "custom", english()), "custom");
}

TEST(OptionVocabulary, SpecialMembers) {
    const TranslationTable& de = german();
    EXPECT_EQ(ui_language_codes(),
              (std::vector<std::string>{"en", "de", "es", "fr", "it", "pt", "pl", "ru"}));
    EXPECT_EQ(option_display(LANGUAGE_LABELS, " RU", de), "Russisch");
    EXPECT_EQ(option_display(LANGUAGE_LABELS, "", de), "Englisch");
    EXPECT_EQ(option_display(LANGUAGE_LABELS, "qaa", de), "Englisch");
    EXPECT_EQ(language_from_display("German", de), "en");  // only names in the current language count
    EXPECT_EQ(language_from_display(" Deutsch ", de), "de");
    EXPECT_EQ(language_from_display("German", english()), "de");

    EXPECT_EQ(subtitle_language_display(" DE ", de), "German (de)");  // no key: the same in every language
    EXPECT_EQ(subtitle_language_display("", de), "Auto detect");
    EXPECT_EQ(subtitle_language_display("nl", de), "Benutzerdefiniert");

    EXPECT_EQ(logging_level_display("manual_batch_automation", de), "Fehler + Ausführungen");
    EXPECT_EQ(logging_level_display("automation_error_exec", english()), "Errors + executions");
    EXPECT_EQ(logging_level_display("unknown", english()), "Automation errors only");

    EXPECT_EQ(video_resolution_from_display("1280_720", de), "1280_720");
    EXPECT_EQ(video_resolution_from_display(" HD = 1920x1080", de), "1920_1080");
    EXPECT_EQ(video_resolution_from_display("1920x1080", de), "original");
    EXPECT_EQ(option_display(VIDEO_RESOLUTION_LABELS, " 3840_2160 ", de), "4K = 3840x2160");
}

}  // namespace
}  // namespace corvanta
