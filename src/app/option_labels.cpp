// The option vocabulary as the controller shows it: every conversion reads the
// current interface language.
#include "app/corvanta_app.hpp"
#include "lang/option_vocabulary.hpp"

namespace corvanta {

std::string CorvantaApp::t(std::string_view text) const { return translator_.t(text); }

std::string CorvantaApp::localized_label(const OptionTable& table, std::string_view value,
                                         std::string_view default_value) const {
    return corvanta::localized_label(table, value, default_value, translator_.table());
}

std::vector<std::string> CorvantaApp::localized_values(const OptionTable& table) const {
    return corvanta::localized_values(table, translator_.table());
}

std::string CorvantaApp::value_from_localized_display(const OptionTable& table, std::string_view shown,
                                                      std::string_view default_value) const {
    return corvanta::value_from_localized_display(table, shown, default_value, translator_.table());
}

std::string CorvantaApp::option_label_for_value(const OptionTable& table, std::string_view value) const {
    if (&table == &MODE_LABELS) return mode_label_for_value(value);
    if (&table == &OUTPUT_MODE_LABELS) return output_mode_label_for_value(value);
    if (&table == &SUBTITLE_LANGUAGE_PRESETS) return get_subtitle_language_display(value);
    if (&table == &LOGGING_LEVEL_LABELS) return get_logging_level_display(value);
    return option_display(table, value, translator_.table());
}

std::string CorvantaApp::mode_label_for_value(std::string_view value) const {
    return localized_label(MODE_LABELS, value, MODE_LABELS.default_value);
}
std::vector<std::string> CorvantaApp::get_mode_values() const { return localized_values(MODE_LABELS); }
std::string CorvantaApp::output_mode_label_for_value(std::string_view value) const {
    return localized_label(OUTPUT_MODE_LABELS, value, OUTPUT_MODE_LABELS.default_value);
}
std::vector<std::string> CorvantaApp::get_output_mode_values() const {
    return localized_values(OUTPUT_MODE_LABELS);
}

#define CORVANTA_OPTION_DISPLAY_generic(kind, TABLE)                             \
    std::string CorvantaApp::get_##kind##_display(std::string_view value) const { \
        return option_display(TABLE, value, translator_.table());                 \
    }
#define CORVANTA_OPTION_VALUES_generic(kind, TABLE) \
    std::vector<std::string> CorvantaApp::get_##kind##_values() const { return localized_values(TABLE); }
#define CORVANTA_OPTION_REVERSE_generic(kind, TABLE)                                   \
    std::string CorvantaApp::get_##kind##_from_display(std::string_view shown) const { \
        return option_from_display(TABLE, shown, translator_.table());                 \
    }
#define CORVANTA_OPTION_DISPLAY_special(kind, TABLE)
#define CORVANTA_OPTION_VALUES_special(kind, TABLE)
#define CORVANTA_OPTION_REVERSE_special(kind, TABLE)
#define CORVANTA_OPTION_FAMILY(kind, TABLE, display, values, reverse) \
    CORVANTA_OPTION_DISPLAY_##display(kind, TABLE)                     \
    CORVANTA_OPTION_VALUES_##values(kind, TABLE)                       \
    CORVANTA_OPTION_REVERSE_##reverse(kind, TABLE)
#include "app/option_families.inc"
#undef CORVANTA_OPTION_FAMILY
#undef CORVANTA_OPTION_DISPLAY_generic
#undef CORVANTA_OPTION_VALUES_generic
#undef CORVANTA_OPTION_REVERSE_generic
#undef CORVANTA_OPTION_DISPLAY_special
#undef CORVANTA_OPTION_VALUES_special
#undef CORVANTA_OPTION_REVERSE_special

std::string CorvantaApp::get_video_resolution_from_display(std::string_view shown) const {
    return video_resolution_from_display(shown, translator_.table());
}

std::string CorvantaApp::get_logging_level_display(std::string_view value) const {
    return logging_level_display(value, translator_.table());
}

std::vector<std::string> CorvantaApp::get_language_values() const {
    std::vector<std::string> out;
    for (const std::string& code : get_ui_language_codes()) out.push_back(get_language_display(code));
    return out;
}

std::string CorvantaApp::get_language_from_display(std::string_view shown) const {
    return language_from_display(shown, translator_.table());
}

std::string CorvantaApp::get_subtitle_language_display(std::string_view code) const {
    return subtitle_language_display(code, translator_.table());
}

std::vector<std::string> CorvantaApp::get_ui_language_codes() const { return ui_language_codes(); }

}  // namespace corvanta
