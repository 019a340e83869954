// The two palettes, the named ttk styles and option-database entries built from
// a palette, as data, and the builder that applies them on top of "clam".
// The controller side (effective theme, configure_style, the rebuild on a theme
// change) is in CorvantaApp's theme section. UI thread for apply_*; the tables
// are pure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

namespace tk {
class Interp;
}

// Colour name -> lower-case "#rrggbb".
using Palette = std::map<std::string, std::string, std::less<>>;

struct PaletteRow {
    std::string_view key, dark, light;
};
// The 15 colours in their order.
const std::vector<PaletteRow>& palette_table();
// "light" gives the light palette, anything else the dark one.
Palette palette_for(std::string_view mode);

// The fixed colours of the flashing queue counter, the same in both themes.
inline constexpr std::string_view QUEUE_FLASH_BG = "#d9f7e6";
inline constexpr std::string_view QUEUE_FLASH_TEXT = "#173d28";
inline constexpr std::string_view QUEUE_FLASH_BORDER = "#6fce93";

// A value in the style rows: a literal (a number, a relief, a font, a colour),
// or a colour of the palette named by a typed reference, which may name another
// key in the light palette than in the dark one. A reference to a key the
// palette lacks fails when the styles are applied.
struct StyleValue {
    std::string_view dark_key, light_key;  // a palette reference
    std::string_view literal;              // when not a reference
    bool palette = false;
    constexpr StyleValue(std::string_view text) : literal(text) {}
    constexpr StyleValue(const char* text) : literal(text) {}

private:
    constexpr StyleValue(std::string_view dark, std::string_view light) : dark_key(dark), light_key(light), palette(true) {}
    friend constexpr StyleValue color(std::string_view key);
    friend constexpr StyleValue color_by_mode(std::string_view dark, std::string_view light);
};
// The palette colour of key.
constexpr StyleValue color(std::string_view key) { return StyleValue(key, key); }
// The dark palette's dark key, the light palette's light key.
constexpr StyleValue color_by_mode(std::string_view dark, std::string_view light) { return StyleValue(dark, light); }

struct StyleSetting {
    std::string_view option;  // without the dash
    StyleValue value;
};
struct StateValue {
    std::string_view state;  // "selected focus" needs both states
    StyleValue value;
};
struct StyleMap {
    std::string_view option;
    std::vector<StateValue> states;
};
struct StyleRow {
    std::string_view style;
    std::vector<StyleSetting> settings;
    std::vector<StyleMap> maps;
    // A layout of a padding element holding only the label element (no indicator).
    bool label_only_layout = false;
};
// Every named style in the order it is configured.
const std::vector<StyleRow>& style_table();

// The option-database entries of the combobox lists ("*TCombobox*Listbox.<resource>"
// and "*TCombobox*Listbox*<class_form>").
struct OptionRow {
    std::string_view resource;
    std::string_view class_form;
    StyleValue value;
};
const std::vector<OptionRow>& listbox_option_rows();

// The value of one style setting for a palette and mode; std::logic_error
// names a palette reference the palette does not hold.
std::string resolve_style_value(const StyleValue& value, const Palette& palette, std::string_view mode);

// Configures every style of the table (and the option-database entries) for
// the palette and mode; a refused option-database entry ends the entries.
// std::logic_error when a style names a colour the palette lacks.
void apply_style_table(tk::Interp& interp, const Palette& palette, std::string_view mode);

}  // namespace corvanta
