// The rules every language table keeps, checked over the real tables (a table
// that is still empty passes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "lang/option_vocabulary.hpp"
#include "lang/translations.hpp"

namespace corvanta {
namespace {

// Cuts at every '\n' and keeps empty pieces. "a\n\nb" gives three lines, a trailing newline adds a
// final empty line, and text without a newline gives one line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// The named fields of a text, with their format, sorted ("{name}", "{percent:.0f}").
std::vector<std::string> fields_of(std::string_view text) {
    // Each piece runs from a '{' to the next '}'. So "{a{b}" is one piece, and a '{' with no later
    // '}' ends the scan.
    std::vector<std::string> fields;
    std::size_t i = 0;
    while ((i = text.find('{', i)) != std::string_view::npos) {
        const std::size_t close = text.find('}', i);
        if (close == std::string_view::npos) break;
        fields.emplace_back(text.substr(i, close - i + 1));
        i = close + 1;
    }
    // Sorting lets a translation reorder its fields. Duplicates are kept, so a field used twice in
    // a key must also appear twice in the value.
    std::sort(fields.begin(), fields.end());
    return fields;
}

std::string_view leading_blanks(std::string_view text) {
    // find_first_not_of gives npos for blank or empty text, and the min clamps it so the whole
    // text is returned; "  x" gives "  ".
    return text.substr(0, std::min(text.size(), text.find_first_not_of(" \t")));
}

std::string_view trailing_blanks(std::string_view text) {
    // "x \t" gives " \t". Text that is all blanks, or empty, is returned whole, matching
    // leading_blanks.
    const std::size_t last = text.find_last_not_of(" \t");
    return last == std::string_view::npos ? text : text.substr(last + 1);
}

// Keys only the German table may hold; the product-name test checks that every other table lacks
// them.
const std::set<std::string_view> GERMAN_ONLY = {
    "Intro",
    "Outro",
    "Processing {done} of {total} ({percent:.0f}%) | Elapsed {elapsed:.1f}s | {media_type}: {current_file}",
    "Processing {done} of {total} ({percent:.0f}%) | Elapsed {elapsed:.1f}s | {stage} {file_percent:.0f}% | "
    "{media_type}: {current_file}",
};

// Each value must be non-empty and have as many lines as its key. It needs an empty line exactly
// where the key has one, the same fields on each line, and the same spaces and tabs at both ends.
TEST(TranslationRules, ValuesKeepFieldsLinesAndEdgeBlanksOfTheirKeys) {
    for (const auto& [code, table] : translations_by_language()) {
        for (const auto& [key, value] : *table) {
            SCOPED_TRACE(std::string(code) + ": " + std::string(key));
            EXPECT_FALSE(value.empty());
            const auto key_lines = split_lines(key);
            const auto value_lines = split_lines(value);
            // ASSERT ends the whole test here, because the per-line loop below would otherwise
            // index past the shorter list.
            ASSERT_EQ(key_lines.size(), value_lines.size()) << "value: " << value;
            for (std::size_t i = 0; i < key_lines.size(); ++i) {
                EXPECT_EQ(key_lines[i].empty(), value_lines[i].empty()) << "line " << i << " of " << value;
                EXPECT_EQ(fields_of(key_lines[i]), fields_of(value_lines[i]))
                    << "line " << i << " of " << value;
            }
            EXPECT_EQ(leading_blanks(key), leading_blanks(value)) << "value: [" << value << "]";
            EXPECT_EQ(trailing_blanks(key), trailing_blanks(value)) << "value: [" << value << "]";
        }
    }
}

// Within one option table, two labels that translate to the same text could not be told apart. The
// map from shown text to label catches the second one.
TEST(TranslationRules, LabelsOfOneOptionTableTranslateToDifferentTexts) {
    for (const auto& [code, table] : translations_by_language()) {
        for (const OptionTable* options : option_tables()) {
            std::map<std::string, std::string_view> seen;
            for (const OptionLabel& entry : options->entries) {
                const std::string shown = lookup_translation(*table, entry.label);
                // emplace never overwrites, so on a clash it->second names the label that first
                // took this text, for the message.
                const auto [it, fresh] = seen.emplace(shown, entry.label);
                EXPECT_TRUE(fresh) << code << " " << options->name << ": \"" << entry.label << "\" and \""
                                   << it->second << "\" both read \"" << shown << "\"";
            }
        }
    }
}

// A product-name row, if present, must stay as written, and the tab row must still contain the
// name. Tables without those rows pass.
TEST(TranslationRules, ProductNameAndGermanOnlyRows) {
    for (const auto& [code, table] : translations_by_language()) {
        SCOPED_TRACE(std::string(code));
        if (auto it = table->find("Corvanta"); it != table->end()) {
            EXPECT_EQ(it->second, "Corvanta");
        }
        if (auto it = table->find("Corvanta tab"); it != table->end()) {
            EXPECT_NE(it->second.find("Corvanta"), std::string_view::npos) << it->second;
        }
        // Only the German table is exempt from the German-only check.
        if (code == "de") continue;
        for (std::string_view key : GERMAN_ONLY) EXPECT_EQ(table->count(key), 0u) << key;
    }
}

TEST(TranslationRules, EveryTableHoldsExactlyTheKeyList) {
    for (const auto& [code, table] : translations_by_language()) {
        SCOPED_TRACE(std::string(code));
        std::size_t expected = 0;
        // A key is wanted in every table unless it is German-only, in which case only "de" wants
        // it. Each wanted key must appear once, and each unwanted key not at all.
        for (const TranslationKey& key : translation_keys()) {
            const bool wanted = code == "de" || !key.german_only;
            expected += wanted ? 1 : 0;
            EXPECT_EQ(table->count(key.text), wanted ? 1u : 0u) << key.text;
        }
        // Matching the size rules out extra rows that are not in the key list.
        EXPECT_EQ(table->size(), expected);
    }
    // The key list itself must not repeat a text, or expected would count a row twice while the
    // table holds it once.
    std::set<std::string_view> distinct;
    for (const TranslationKey& key : translation_keys()) EXPECT_TRUE(distinct.insert(key.text).second) << key.text;
}

TEST(TranslationRules, GivenGermanRows) {
    const TranslationTable& de = get_translations("de");
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"ERROR: ", "FEHLER: "},
        {"Preset applied: {name}", "Preset angewendet: {name}"},
        {"Could not open file:\n{path}\n\n{error}", "Datei konnte nicht geöffnet werden:\n{path}\n\n{error}"},
        {"Intro", "Intro"},
        {"Settings saved. Restart app to apply language changes.",
         "Einstellungen gespeichert. Starten Sie die App neu, um die Sprachänderungen zu übernehmen."},
        {"Processing {done} of {total} ({percent:.0f}%) | Elapsed {elapsed:.1f}s | {media_type}: {current_file}",
         "Verarbeitung {done} von {total} ({percent:.0f}%) | Verstrichen {elapsed:.1f}s | {media_type}: "
         "{current_file}"},
    };
    for (const auto& [key, value] : rows) {
        // ASSERT first, because at() throws on a missing key.
        ASSERT_EQ(de.count(key), 1u) << key;
        EXPECT_EQ(de.at(key), value);
    }
}

TEST(TranslationRules, NoLabelReadsAsAnotherEntrysEnglishLabel) {
    // The reverse lookup takes the first entry whose English or translated label
    // matches, so a translation equal to another entry's English label would map
    // back to the wrong value.
    for (const auto& [code, table] : translations_by_language()) {
        for (const OptionTable* options : option_tables()) {
            for (const OptionLabel& entry : options->entries) {
                const std::string shown = lookup_translation(*table, entry.label);
                for (const OptionLabel& other : options->entries) {
                    // Entries are compared by label, so another entry sharing the same English
                    // label is skipped as well.
                    if (other.label == entry.label) continue;
                    EXPECT_NE(shown, other.label) << code << " " << options->name << ": \"" << entry.label
                                                  << "\" reads as the English label of \"" << other.value << "\"";
                }
            }
        }
    }
}

// What is left of a text once every named field ("{name}", "{name:spec}") is
// taken out; a formatter fails on any brace that remains.
std::string without_fields(std::string_view text) {
    // Traced on "A {n:.1f} {} }": the field is dropped, while "{}" and the lone '}' are copied,
    // giving "A  {} }". That leftover makes the format test fail.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            const std::size_t close = text.find('}', i);
            const std::string_view inner =
                close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
            // A field needs a non-empty name that starts with a letter or '_' and has no '{'
            // inside. So "{0}", "{}" and "{{" are kept as stray braces.
            const bool field = !inner.empty() && inner.find('{') == std::string_view::npos &&
                               (std::isalpha(static_cast<unsigned char>(inner[0])) || inner[0] == '_');
            if (field) {
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

TEST(TranslationRules, EveryValueFormatsWithTheFieldsOfItsKey) {
    for (const auto& [code, table] : translations_by_language()) {
        for (const auto& [key, value] : *table) {
            // Keys without fields are skipped, so a value of a field-free key may contain braces.
            if (fields_of(key).empty()) continue;
            const std::string rest = without_fields(value);
            EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << code << ": " << value;
            EXPECT_EQ(fields_of(key), fields_of(value)) << code << ": " << value;
        }
    }
}

TEST(TranslationRules, EnglishAndUnknownCodesHaveNoTable) {
    for (const char* code : {"en", "", "qaa", "pt-br", "pt_BR"})
        EXPECT_TRUE(get_translations(code).empty()) << code;
    // The address comparison shows that " DE " is trimmed and case-folded onto the very same table
    // object as "de".
    EXPECT_EQ(&get_translations(" DE "), &get_translations("de"));
}

}  // namespace
}  // namespace corvanta
