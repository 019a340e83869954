/*
 * Checks that help topics compose into the expected text. For every line except blanks, its text
 * must be a translation key. English output is the keys joined by newlines, with a "- " prefix on
 * bullets. Translation goes line by line through a Translate function, and any key it lacks stays
 * in English. Further tests check that every settings section row resolves to its topic, that
 * lookups by title and builder name are unique, and that the speech credits hold in every
 * language.
 */
#include "app/settings/help_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "app/settings/form_rows.hpp"
#include "lang/translations.hpp"

namespace corvanta::help {
namespace {

// Identity translator: passing it to compose_help_text yields the keys themselves, which is what
// makes the English text comparable to the raw line texts.
std::string english(std::string_view text) { return std::string(text); }

// The returned function captures the table by reference, so the table must outlive it; here each
// table lives for the whole test. A hit returns the translation, e.g. "Low" gives "Niedrig"; a
// miss returns the input unchanged.
Translate table_translator(const TranslationTable& table) {
    return [&table](std::string_view text) {
        const auto found = table.find(text);
        return found == table.end() ? std::string(text) : std::string(found->second);
    };
}

// Rebuilds each topic's expected English text by hand: lines "a", blank, "b" give "a\n\nb",
// because a blank line contributes an empty string between two separators.
TEST(HelpTexts, EveryLineIsATranslationKeyAndEnglishTextsEqualTheirKeys) {
    std::set<std::string_view> keys;
    for (const TranslationKey& key : translation_keys()) keys.insert(key.text);
    for (const HelpTopic& topic : help_topics()) {
        SCOPED_TRACE(std::string(topic.title));
        std::string expected;
        for (std::size_t i = 0; i < topic.lines.size(); ++i) {
            const HelpLine& line = topic.lines[i];
            // Blank lines are exempt from the key check; every other kind must name a key so that
            // a translation can be looked up for it.
            if (line.kind != LineKind::blank) {
                EXPECT_TRUE(keys.contains(line.text)) << line.text;
            }
            // The separator goes before every line but the first, so the text never ends in a
            // newline, which the check at the end of the loop confirms.
            if (i > 0) expected += '\n';
            if (line.kind == LineKind::bullet) expected += "- ";
            // A line with fields reads as its key with the fields filled.
            expected += line.fill ? line.fill(std::string(line.text)) : std::string(line.text);
        }
        const std::string text = compose_help_text(topic, english);
        EXPECT_EQ(text, expected);
        EXPECT_FALSE(text.ends_with('\n'));
    }
}

TEST(HelpTexts, ShapesOfTheTexts) {
    const auto text = [](std::string_view title) {
        const HelpTopic* topic = find_help_topic_by_title(title);
        return topic == nullptr ? std::string("<missing>") : compose_help_text(*topic, english);
    };
    EXPECT_EQ(text("Metadata"),
              "Remove EXIF data\n- Deletes metadata in processed output files.\n\nWrite metadata\n"
              "- Writes Author or Creator fields to supported output formats.\n"
              "- Existing metadata may be replaced or dropped depending on format support.");
    EXPECT_EQ(text("Compatibility"), "Runs a quick preflight check for likely issues such as unsupported format "
                                     "choices or missing prerequisites.");
    // No blank line in these topics, so their texts contain no empty line.
    for (const char* title : {"Watermark", "Background Removal", "Subtitles"})
        EXPECT_EQ(text(title).find("\n\n"), std::string::npos) << title;
    EXPECT_NE(text("Workflows").find("\n\nCorvanta tab\n1. Define"), std::string::npos);
    EXPECT_TRUE(text("Workflows").starts_with("Workflow Overview\n\n"));
}

TEST(HelpTexts, TranslatedLinesKeepTheBulletPrefixAndMissingKeysStayEnglish) {
    const TranslationTable table = {{"Low", "Niedrig"}, {"Medium", "Mittel"}, {"High", "Hoch"},
                                    {"Trim video removes content from start and/or end during export.", "Kürzen."}};
    const Translate t = table_translator(table);
    const std::string video = compose_help_text(*find_help_topic_by_title("Video Export"), t);
    // The bullet prefix stays outside the translated part: "- " is added to "Niedrig", not looked
    // up with it.
    EXPECT_NE(video.find("\n- Niedrig\n- Mittel\n- Hoch\n\n"), std::string::npos);
    EXPECT_TRUE(video.starts_with("Target format controls output format.\n"));
    // The fixed sentence reaches the window untranslated; the window translates it.
    EXPECT_EQ(compose_help_text(*find_help_topic_by_title("Trim"), t),
              "Trim video removes content from start and/or end during export.");
    // Headings go through the same translator as the lines.
    EXPECT_EQ(help_heading(t, "High"), "Hoch");
}

// The speech help says what the program holds, in every language: its own
// recognizer for Whisper models in the CTranslate2 folder format, and the
// Silero VAD model it downloads; it credits no library it does not contain.
TEST(HelpTexts, TheSpeechHelpNamesTheOwnRecognizerAndTheDownloadedVadInEveryLanguage) {
    // English is the identity; every other language wraps its own table, all checked with the same
    // rules.
    std::vector<std::pair<std::string_view, Translate>> languages = {{"en", english}};
    for (const auto& [code, table] : translations_by_language()) languages.push_back({code, table_translator(*table)});
    for (const auto& [code, t] : languages) {
        SCOPED_TRACE(std::string(code));
        for (const char* title : {"Settings", "Subtitles"}) {
            const std::string text = compose_help_text(*find_help_topic_by_title(title), t);
            // SYSTRAN stands only beside the models it converted, never as the maker of what runs here.
            std::istringstream lines(text);
            // Checking line by line means SYSTRAN must share its line with Whisper, not just
            // appear somewhere in the text.
            for (std::string line; std::getline(lines, line);) {
                if (line.find("SYSTRAN") != std::string::npos) {
                    EXPECT_NE(line.find("Whisper"), std::string::npos) << line;
                }
            }
            EXPECT_EQ(text.find("VAD from CTranslate2"), std::string::npos) << title;
            std::size_t vad_lines = 0;
            // Counts occurrences by restarting the search one past each hit; only at least one is
            // required.
            for (std::size_t at = text.find("Silero VAD"); at != std::string::npos; at = text.find("Silero VAD", at + 1))
                ++vad_lines;
            EXPECT_GE(vad_lines, 1u) << title;
        }
        const std::string settings = compose_help_text(*find_help_topic_by_title("Settings"), t);
        // The first Whisper mention must be followed somewhere later by CTranslate2.
        const std::size_t credits = settings.find("Whisper");
        ASSERT_NE(credits, std::string::npos);
        EXPECT_NE(settings.find("CTranslate2", credits), std::string::npos);
        // The absence of the English phrases shows that every language's table really holds these
        // sentences, since a missing key would leave them in English.
        if (code != "en") {
            // Translated, not the English sentence.
            EXPECT_EQ(settings.find("the app's own recognizer"), std::string::npos);
            EXPECT_EQ(settings.find("that the app downloads beside"), std::string::npos);
        }
    }
}

TEST(HelpTexts, EverySectionOfThePagesFindsItsTopic) {
    int sections = 0;
    for (settings::Page page : settings::all_pages())
        for (const settings::FormRow& row : settings::page_rows(page)) {
            if (row.kind != settings::RowKind::section) continue;
            ++sections;
            // A section without a builder name is found by its label, otherwise by its builder;
            // either way the topic's title must match the label.
            const HelpTopic* topic =
                row.help.empty() ? find_help_topic_by_title(row.label) : find_help_topic_by_builder(row.help);
            ASSERT_NE(topic, nullptr) << row.label;
            EXPECT_EQ(topic->title, row.label);
            // A row's inline help text, when set, must be exactly the key of the topic's first
            // line.
            if (!row.help_text.empty()) {
                EXPECT_EQ(topic->lines[0].text, row.help_text);
            }
        }
    // Total section rows across all pages; adding or removing a section requires changing this
    // count.
    EXPECT_EQ(sections, 15);
}

TEST(HelpTexts, JoinAndSizes) {
    // Empty strings become blank lines between their neighbours; an empty list joins to an empty
    // string.
    EXPECT_EQ(join_help_lines(std::vector<std::string>{"a", "", "b"}), "a\n\nb");
    EXPECT_EQ(join_help_lines(std::vector<std::string>{}), "");
    EXPECT_EQ(find_help_topic_by_title("Workflows")->width, 760);
    EXPECT_EQ(find_help_topic_by_title("Workflows")->height, 560);
    EXPECT_EQ(find_help_topic_by_title("Settings")->width, 660);
    EXPECT_EQ(find_help_topic_by_title("Settings")->height, 480);
    // Titles and builder names are unique: each lookup finds its own topic.
    for (const HelpTopic& topic : help_topics()) {
        // Compares addresses, so a duplicate title would return the earlier topic and fail here
        // for the later one.
        EXPECT_EQ(find_help_topic_by_title(topic.title), &topic) << topic.title;
        if (!topic.builder.empty()) {
            EXPECT_EQ(find_help_topic_by_builder(topic.builder), &topic) << topic.builder;
        }
    }
}

}  // namespace
}  // namespace corvanta::help
