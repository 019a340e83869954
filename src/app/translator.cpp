#include "app/translator.hpp"

#include "lang/option_vocabulary.hpp"

namespace corvanta {

Translator::Translator(TranslationProvider provider)
    : provider_(provider == nullptr ? &get_translations : provider), table_(&provider_("en")) {}

void Translator::set_language(std::string_view code) {
    table_.store(&provider_(code), std::memory_order_release);
}

std::string Translator::t(std::string_view text) const { return lookup_translation(table(), text); }

}  // namespace corvanta
