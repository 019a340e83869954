// Shared pieces of the controller tests: a German table of our own (so the
// cases do not depend on the wording of the real one) and its provider.
#pragma once

#include <string>
#include <string_view>

#include "lang/translations.hpp"
#include "text.hpp"

namespace corvanta::testing {

inline const TranslationTable& test_german_table() {
    static const TranslationTable table = {
        {"Ready", "Bereit"},
        {"Append", "Anhängen"},
        {"Dark", "Dunkel"},
        {"Light", "Hell"},
        {"System", "System"},
        {"German", "Deutsch"},
        {"English", "Englisch"},
        {"Russian", "Russisch"},
        {"Skip existing", "Vorhandene überspringen"},
        {"{selected} files selected from {queued} queued", "{selected} von {queued} Dateien gewählt"},
    };
    return table;
}

// "de" (trimmed, any case) gives the table above; every other code nothing.
inline const TranslationTable& test_translations(std::string_view code) {
    static const TranslationTable empty;
    return to_lower(trim(code)) == "de" ? test_german_table() : empty;
}

}  // namespace corvanta::testing
