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

// Values in the style rows: a palette key, one of the scrollbar colours
// ("H-bg", "P-bg", "H-border", "P-border", which depend on the mode), or a
// literal (a number, a relief, a font, a colour).
struct StyleSetting {
    std::string_view option;  // without the dash
    std::string_view value;
};
struct StateValue {
    std::string_view state;  // "selected focus" needs both states
    std::string_view value;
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

// The value of one style setting for a palette and mode.
std::string resolve_style_value(std::string_view value, const Palette& palette, std::string_view mode);

// Configures every style of the table (and the option-database entries) for
// the palette and mode; a refused option-database entry ends the entries.
void apply_style_table(tk::Interp& interp, const Palette& palette, std::string_view mode);

}  // namespace corvanta
