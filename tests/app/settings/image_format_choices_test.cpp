// The image page's target formats: the combobox's choices, the corrections a
// file-mode change makes and the help's list of formats all name the same
// formats as the engine's format table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/settings/form_rows.hpp"
#include "app/settings/form_rules.hpp"
#include "app/settings/help_texts.hpp"
#include "lang/translations.hpp"
#include "processors/image/save_formats.hpp"

namespace corvanta::settings {
namespace {

// Scans the image page's rows for the one bound to image_format_var and copies its values in row
// order. If no row matches, it records a non-fatal failure and returns an empty list, so the
// callers' comparisons fail instead of the test aborting.
std::vector<std::string_view> page_choices() {
    for (const FormRow& row : page_rows(Page::image)) {
        if (row.variable == "image_format_var") return {row.values.begin(), row.values.end()};
    }
    ADD_FAILURE() << "no row edits image_format_var";
    return {};
}

// What the corrections do to the image format in image mode.
std::vector<std::pair<std::string_view, std::string_view>> corrections_for(const std::string& value) {
    // Fixes mode_var to "image" so that only the image-mode corrections can apply to the value
    // under test. Any other name reads as the empty string.
    const std::map<std::string_view, std::string> values = {{"mode_var", "image"}, {"image_format_var", value}};
    // The first callable answers text lookups. The two callables after it answer every question
    // with false, so no flag or extra condition can add corrections.
    const FormReader form{[&](std::string_view name) {
                              const auto it = values.find(name);
                              return it == values.end() ? std::string() : it->second;
                          },
                          [](std::string_view) { return false; }, [] { return false; }};
    // Each returned pair names a variable and the value it is reset to. An empty result means the
    // value is kept as it is.
    return mode_corrections(form);
}

TEST(ImageFormatChoices, ThePageOffersTheseFormatsInThisOrder) {
    EXPECT_EQ(page_choices(),
              (std::vector<std::string_view>{"original", "jpg", "png", "webp", "avif", "tiff", "heic"}));
}

TEST(ImageFormatChoices, EveryChoiceIsKeepTheSourceOrATableRow) {
    for (std::string_view choice : page_choices()) {
        // A choice passes if it equals the choice field of some SAVE_FORMATS row. The
        // keep-the-source choice is the only other value allowed.
        const bool row = std::any_of(SAVE_FORMATS.begin(), SAVE_FORMATS.end(),
                                     [&](const SaveFormatInfo& info) { return info.choice == choice; });
        EXPECT_TRUE(row || choice == KEEP_SOURCE_FORMAT) << choice;
    }
}

TEST(ImageFormatChoices, TheModeCorrectionsKeepExactlyTheChoices) {
    for (std::string_view choice : page_choices()) {
        EXPECT_TRUE(corrections_for(std::string(choice)).empty()) << choice;
    }
    // Written suffixes that are not choices, other spellings and foreign formats.
    std::vector<std::string> others = {"", "JPG", "jpeg", "tif", "gif", "mp4", "Original"};
    // Adds the name of every written suffix that is not itself a choice. The first character of
    // each suffix is dropped, so ".tif" gives "tif". An empty suffix gives "", which repeats the
    // list's own "" without harm.
    for (const SaveFormatInfo& row : SAVE_FORMATS) {
        for (std::string_view suffix : row.suffixes) {
            const std::string name(suffix.empty() ? "" : suffix.substr(1));
            const auto choices = page_choices();
            // A suffix whose name is already a choice is skipped, because a choice must be kept
            // rather than corrected.
            if (std::find(choices.begin(), choices.end(), name) == choices.end()) others.push_back(name);
        }
    }
    // Each non-choice must produce exactly one correction, which resets image_format_var to "jpg".
    // An extra correction or a different fallback fails the test.
    for (const std::string& value : others) {
        EXPECT_EQ(corrections_for(value),
                  (std::vector<std::pair<std::string_view, std::string_view>>{{"image_format_var", "jpg"}}))
            << value;
    }
}

// The lines of the format help, as the window shows it in a language, between
// its "Target format" heading and the next blank line.
std::vector<std::string> target_format_lines(const TranslationTable& table) {
    // EXPECT_NE is non-fatal, so a missing topic is reported and an empty list is returned.
    const help::HelpTopic* topic = help::find_help_topic_by_builder("build_format_compression_help_message");
    EXPECT_NE(topic, nullptr);
    std::vector<std::string> lines;
    if (!topic) return lines;
    // Looks each text up in the given table and falls back to the text itself when it has no entry
    // there. This mirrors how a language without that string would show it.
    const auto t = [&](std::string_view text) {
        const auto found = table.find(text);
        return std::string(found == table.end() ? text : found->second);
    };
    const std::string text = help::compose_help_text(*topic, t);
    // The heading is looked up through the same table, so the scan finds the section in any
    // language.
    const std::string heading = t("Target format");
    bool inside = false;
    std::size_t begin = 0;
    // Because the loop runs while begin is at most the text's size, a last line with no newline is
    // still read. For "a\nb" this gives "a", then "b", and stops at begin 4. For "a\n" it gives
    // "a", then an empty line, then stops.
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        // The heading line itself is not collected. A later copy of the heading would open the
        // section again.
        if (line == heading) {
            inside = true;
        } else if (line.empty()) {
            inside = false;
        } else if (inside) {
            lines.push_back(line);
        }
        // Skips past the newline. When end equals the text's size, begin passes it and the loop
        // ends.
        begin = end + 1;
    }
    return lines;
}

// Splits text into runs of letters and digits, and any other character ends a word. The appended
// space flushes the last word. For example "- jpg, and heic" gives {"and", "heic", "jpg"}.
std::set<std::string> words_of(std::string_view text) {
    std::set<std::string> words;
    std::string word;
    for (char c : std::string(text) + " ") {
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    return words;
}

TEST(ImageFormatChoices, TheHelpNamesExactlyTheChoices) {
    const std::vector<std::string> lines = target_format_lines(get_translations("en"));
    EXPECT_EQ(lines, (std::vector<std::string>{"- original keeps the source image format.",
                                               "- jpg, png, webp, avif, tiff, and heic convert to that format."}));
    // This assertion is fatal, which guards the indexing of lines[1] below.
    ASSERT_EQ(lines.size(), 2u);
    // Keeps the text before " convert". If that text is missing, find returns npos and the whole
    // line is used.
    const std::string_view list = std::string_view(lines[1]).substr(0, lines[1].find(" convert"));
    std::set<std::string> named = words_of(list);
    // The connective "and" is not a format. The keep-source choice appears only on the first line,
    // so it is added by hand.
    named.erase("and");
    named.insert(std::string(KEEP_SOURCE_FORMAT));
    const auto choices = page_choices();
    EXPECT_EQ(named, std::set<std::string>(choices.begin(), choices.end()));

    // Every language must name each choice verbatim in its section. The union of the section's
    // words is compared, so the order and the grammar of the sentence do not matter.
    for (const auto& [code, table] : translations_by_language()) {
        std::set<std::string> words;
        // merge moves the nodes out of the temporary set. Words that are already present stay
        // behind in that temporary and are discarded with it.
        for (const std::string& line : target_format_lines(*table)) words.merge(words_of(line));
        for (std::string_view choice : choices) EXPECT_TRUE(words.contains(std::string(choice))) << code << ": " << choice;
        // The failure message reads either of these two words as a field that was left unfilled.
        EXPECT_FALSE(words.contains("formats") || words.contains("last")) << code << ": a field is left unfilled";
    }
}

}  // namespace
}  // namespace corvanta::settings
