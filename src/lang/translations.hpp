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

// The language tables, one function per language code.
namespace lang {
const TranslationTable& de_translations();
const TranslationTable& es_translations();
const TranslationTable& fr_translations();
const TranslationTable& it_translations();
const TranslationTable& pl_translations();
const TranslationTable& pt_translations();
const TranslationTable& ru_translations();
}  // namespace lang

// Language code to table, in the order de, es, fr, it, pl, pt, ru.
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
