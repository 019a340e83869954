// The interface languages: the language choice, the translation tables and the
// translation keys all follow the one language list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lang/option_vocabulary.hpp"
#include "lang/translations.hpp"

namespace corvanta {
namespace {

TEST(Languages, TheChoiceOffersEnglishThenEveryLanguageWithATable) {
    std::vector<std::string> codes = {"en"};
    for (const auto& [code, table] : translations_by_language()) codes.emplace_back(code);
    EXPECT_EQ(ui_language_codes(), codes);
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());
}

TEST(Languages, EveryLanguageHasATableOfEveryKeyAndItsNameIsAKey) {
    std::set<std::string_view> keys;
    for (const TranslationKey& key : translation_keys()) keys.insert(key.text);
    for (const std::string& code : ui_language_codes()) {
        SCOPED_TRACE(code);
        const std::string name = option_display(LANGUAGE_LABELS, code, get_translations("en"));
        EXPECT_TRUE(keys.contains(name)) << name;
        if (code == "en") continue;
        const TranslationTable& table = get_translations(code);
        for (const TranslationKey& key : translation_keys()) {
            if (key.german_only && code != "de") continue;
            EXPECT_TRUE(table.contains(key.text)) << key.text;
        }
    }
}

}  // namespace
}  // namespace corvanta
