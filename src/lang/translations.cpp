/*
 * Finds an interface language's translation table by its code and lists the translation keys. Both
 * lists are built once from shared include files.
 */
#include "lang/translations.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace corvanta {

// Holds one pair per CORVANTA_LANGUAGE line: the stringified code and the address of
// lang::<code>_translations(), built on the first call.
const std::vector<std::pair<std::string_view, const TranslationTable*>>& translations_by_language() {
    static const std::vector<std::pair<std::string_view, const TranslationTable*>> tables = {
#define CORVANTA_LANGUAGE(code, english_name) {#code, &lang::code##_translations()},
#include "lang/languages.inc"
#undef CORVANTA_LANGUAGE
    };
    return tables;
}

// Trims and lower-cases the code, then searches the list linearly. A code not listed gets a static
// empty table, so lookups fall back to English.
const TranslationTable& get_translations(std::string_view code) {
    static const TranslationTable empty;
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!code.empty() && is_space(static_cast<unsigned char>(code.front()))) code.remove_prefix(1);
    while (!code.empty() && is_space(static_cast<unsigned char>(code.back()))) code.remove_suffix(1);
    std::string lowered(code);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [lang_code, table] : translations_by_language()) {
        if (lang_code == lowered) return *table;
    }
    return empty;
}

// Entries from CORVANTA_KEY_DE get true in their second field, and entries from CORVANTA_KEY get
// false.
const std::vector<TranslationKey>& translation_keys() {
    static const std::vector<TranslationKey> keys = {
#define CORVANTA_KEY(text) {text, false},
#define CORVANTA_KEY_DE(text) {text, true},
#include "lang/keys.inc"
#undef CORVANTA_KEY
#undef CORVANTA_KEY_DE
    };
    return keys;
}

}  // namespace corvanta
