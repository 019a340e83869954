// Interface translation tables: one read-only table per language, keyed by the
// exact English interface text. Built once, never changed; safe to read from any
// thread without locking. Lookups never fail: an unknown code gives an empty table.
#pragma once

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanta {

using TranslationTable = std::unordered_map<std::string_view, std::string_view>;

// The language tables, one function per language code of lang/languages.inc.
namespace lang {
#define CORVANTA_LANGUAGE(code, english_name) const TranslationTable& code##_translations();
#include "lang/languages.inc"
#undef CORVANTA_LANGUAGE
}  // namespace lang

// Language code to table, in the order of lang/languages.inc (English has none).
const std::vector<std::pair<std::string_view, const TranslationTable*>>& translations_by_language();

// The table of a language code (trimmed, lower-cased); empty for "en", "" and unknown codes.
const TranslationTable& get_translations(std::string_view code);

// Every translatable English text, in the order of keys.inc; the flag tells the
// keys that only the German table holds.
struct TranslationKey {
    std::string_view text;
    bool german_only;
};
const std::vector<TranslationKey>& translation_keys();

}  // namespace corvanta
