// The translation lookup `t`: an English interface text to the text of the
// current interface language, the English text itself when there is none.
// t() may be called from any thread; set_language() runs on the UI thread (the
// language variable's write trace). Never throws except std::bad_alloc.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "lang/translations.hpp"

namespace corvanta {

// Where the tables come from (the language tables; tests give their own).
using TranslationProvider = const TranslationTable& (*)(std::string_view code);

class Translator {
public:
    explicit Translator(TranslationProvider provider = &get_translations);
    // The code is trimmed and lower-cased by the provider; unknown codes give English.
    void set_language(std::string_view code);
    std::string t(std::string_view text) const;
    // The table of the current language (immutable, lives for the program).
    const TranslationTable& table() const { return *table_.load(std::memory_order_acquire); }

private:
    TranslationProvider provider_;
    std::atomic<const TranslationTable*> table_;
};

}  // namespace corvanta
