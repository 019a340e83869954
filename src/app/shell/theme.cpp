/*
 * Builds the application's look from data: two colour palettes, a table of named ttk styles whose
 * values are literals or palette references, and the option-database entries for combobox lists,
 * all resolved against one palette and mode and sent to the Tcl interpreter. The CorvantaApp
 * methods below choose the mode from the user's choice or a system reading, which may run on
 * another thread from start-up until the first style build takes it. configure_style switches the
 * base theme, applies the table and walks the existing widgets once. rebuild_ui_for_theme tears
 * the widget tree down and builds it again after configure_style, so new widgets start with the
 * new styles.
 */
#include "app/shell/theme.hpp"

#include <stdexcept>

#include "app/corvanta_app.hpp"
#include "app/own_thread.hpp"
#include "app/shell/theme_section.hpp"
#include "app/state_variables.hpp"
#include "models.hpp"
#include "platform/desktop_theme.hpp"
#include "tk/interp.hpp"

namespace corvanta {

namespace {

// Tk font descriptions as Tcl lists: the braces keep a family name that holds spaces as one word,
// followed by the point size.
constexpr std::string_view FONT_9 = "{Segoe UI} 9";
constexpr std::string_view FONT_10 = "{Segoe UI} 10";
constexpr std::string_view FONT_11 = "{Segoe UI} 11";
constexpr std::string_view SEMIBOLD_10 = "{Segoe UI Semibold} 10";
constexpr std::string_view SEMIBOLD_12 = "{Segoe UI Semibold} 12";
constexpr std::string_view SEMIBOLD_18 = "{Segoe UI Semibold} 18";
constexpr std::string_view SYMBOL_11 = "{Segoe UI Symbol} 11";

// The settings and maps that several styles share.
const std::vector<StyleSetting> MODAL_SECONDARY = {
    {"background", color("surface_alt")}, {"foreground", color("text")},       {"bordercolor", color("line_bright")},
    {"lightcolor", color("surface_soft")}, {"darkcolor", color("surface")},    {"focuscolor", color("accent_dark")},
    {"borderwidth", "1"},           {"padding", "13 8"},
};
// Active and pressed colours shared by the ModalSecondary, Icon and HeaderIcon button styles.
const std::vector<StyleMap> ICON_MAPS = {
    {"background", {{"active", color("surface_soft")}, {"pressed", color("surface")}}},
    {"bordercolor", {{"active", color("accent")}, {"pressed", color("accent_dark")}}},
};
// Settings shared by the vertical, horizontal and plain scrollbar styles; "gripcount" 0 draws no
// grip lines on the thumb.
const std::vector<StyleSetting> SCROLLBAR = {
    {"background", color("line_bright")}, {"troughcolor", color("surface_alt")}, {"bordercolor", color("line_bright")},
    {"darkcolor", color("line_bright")},  {"lightcolor", color("line_bright")},  {"relief", "flat"},
    {"borderwidth", "1"},          {"arrowsize", "10"},            {"gripcount", "0"},
    {"width", "20"},
};
// color_by_mode picks a different key per theme: an active scrollbar is surface_soft in dark mode
// and accent in light mode. The "!disabled" entry comes last because ttk uses the first state spec
// that matches, so active and pressed win over it.
const std::vector<StyleMap> SCROLLBAR_MAPS = {
    {"background", {{"active", color_by_mode("surface_soft", "accent")}, {"pressed", color_by_mode("line_bright", "accent_dark")}, {"!disabled", color("line_bright")}}},
    {"bordercolor", {{"active", color_by_mode("line_bright", "accent")}, {"pressed", color_by_mode("line", "accent_dark")}}},
};

// first is taken by value, so joining onto a shared constant such as SCROLLBAR leaves the constant
// as it was; the extra entries go after the shared ones.
template <class T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

}  // namespace

// Built once on first use. Each row is added twice by apply_style_table, once under its resource
// name and once under its class form, and its value is resolved against the palette only then.
const std::vector<OptionRow>& listbox_option_rows() {
    static const std::vector<OptionRow> rows = {
        {"background", "Background", color("surface_alt")},
        {"foreground", "Foreground", color("text")},
        {"selectBackground", "selectBackground", color("selection")},
        {"selectForeground", "selectForeground", color("selection_text")},
        {"selectBorderWidth", "selectBorderWidth", "0"},
        {"activeStyle", "activeStyle", "none"},
        {"highlightBackground", "highlightBackground", color("surface_alt")},
        {"highlightColor", "highlightColor", color("surface_alt")},
        {"highlightThickness", "highlightThickness", "8"},
        {"borderWidth", "borderWidth", "0"},
        {"relief", "relief", "flat"},
        {"font", "Font", FONT_11},
    };
    return rows;
}

// Each row gives one colour key with its dark-theme and light-theme values; palette_for and
// resolve_style_value are the readers.
const std::vector<PaletteRow>& palette_table() {
    static const std::vector<PaletteRow> rows = {
        {"bg", "#111315", "#d4dbe2"},           {"surface", "#1a1d21", "#e4e9ee"},
        {"surface_alt", "#23272c", "#d8dfe6"},  {"surface_soft", "#2c3137", "#c8d1da"},
        {"line", "#343a40", "#b0bcc8"},         {"line_bright", "#4a5158", "#99a8b6"},
        {"text", "#f1f3f5", "#202a33"},         {"muted", "#a7adb4", "#4f5a65"},
        {"accent", "#d9dde1", "#6d7f90"},       {"accent_dark", "#b8bec5", "#576879"},
        {"accent_glow", "#f5f7f9", "#223140"},  {"accent_text", "#111315", "#f2f5f7"},
        {"success", "#7f8a7a", "#667761"},      {"warning", "#b09a78", "#765a32"},
        {"drop_surface", "#24282d", "#ccd5dd"},
        // Text reads at 4.5 : 1 and more on the surfaces it stands on; a
        // selected row stands out at 3 : 1 and more from the rows around it
        // and its text reads at 4.5 : 1 on it, in both themes.
        {"selection", "#67727e", "#4a5b6c"},    {"selection_text", "#f5f7f9", "#f2f5f7"},
        {"error", "#ff8f8f", "#a32121"},
    };
    return rows;
}

// Only the exact text "light" selects the light column; "", "dark", "Light" or any other text
// gives the dark one. emplace keeps the first value for a key, so a repeated key in the table
// would not replace an earlier one.
Palette palette_for(std::string_view mode) {
    Palette palette;
    const bool light = mode == "light";
    for (const PaletteRow& row : palette_table()) palette.emplace(row.key, light ? row.light : row.dark);
    return palette;
}

// Rows are applied in this order. "." is the root style whose settings the others inherit, and the
// PresetChanged variants come after the styles they derive from. A final true marks the toggle
// styles that get a layout without an indicator, so their checked state shows only through the
// colours in their maps.
const std::vector<StyleRow>& style_table() {
    static const std::vector<StyleRow> rows = {
        {".", {{"background", color("bg")}, {"foreground", color("text")}, {"fieldbackground", color("surface")}}, {}},
        {"TFrame", {{"background", color("bg")}}, {}},
        {"Surface.TFrame", {{"background", color("surface")}}, {}},
        {"TLabel", {{"background", color("surface")}, {"foreground", color("text")}, {"font", FONT_10}}, {}},
        // A disabled caption keeps its card's background instead of the base theme's light grey.
        {"Muted.TLabel",
         {{"background", color("surface")}, {"foreground", color("muted")}, {"font", FONT_10}},
         {{"background", {{"disabled", color("surface")}}}}},
        {"QueueStat.TLabel",
         {{"background", color("surface_alt")}, {"foreground", color("text")}, {"font", SEMIBOLD_10}, {"padding", "12 7"},
          {"borderwidth", "1"}, {"relief", "solid"}, {"bordercolor", color("line_bright")}},
         {}},
        {"QueueStatFlash.TLabel",
         {{"background", QUEUE_FLASH_BG}, {"foreground", QUEUE_FLASH_TEXT}, {"font", SEMIBOLD_10},
          {"padding", "12 7"}, {"borderwidth", "1"}, {"relief", "solid"}, {"bordercolor", QUEUE_FLASH_BORDER}},
         {}},
        {"Root.TLabel", {{"background", color("bg")}, {"foreground", color("text")}, {"font", FONT_10}}, {}},
        {"RootMuted.TLabel", {{"background", color("bg")}, {"foreground", color("muted")}, {"font", FONT_9}}, {}},
        {"RootTitle.TLabel", {{"background", color("bg")}, {"foreground", color("text")}, {"font", SEMIBOLD_18}}, {}},
        {"CardTitle.TLabel", {{"background", color("surface")}, {"foreground", color("text")}, {"font", SEMIBOLD_12}}, {}},
        {"TButton",
         {{"background", color("surface_alt")}, {"foreground", color("text")}, {"bordercolor", color("line")},
          {"lightcolor", color("surface_soft")}, {"darkcolor", color("surface")}, {"focuscolor", color("accent_dark")},
          {"relief", "flat"}, {"borderwidth", "1"}, {"padding", "12 8"}},
         {{"background", {{"active", color("surface_soft")}, {"pressed", color("surface_soft")}}},
          {"bordercolor", {{"active", color("accent_dark")}, {"pressed", color("accent")}}},
          {"foreground", {{"disabled", color("muted")}}}}},
        {"Queue.TButton",
         {{"background", color("surface_alt")}, {"bordercolor", color("line_bright")}, {"borderwidth", "1"}, {"padding", "10 7"}},
         {{"background", {{"active", color("surface_soft")}, {"pressed", color("surface")}}},
          {"bordercolor", {{"active", color("accent")}, {"pressed", color("accent_dark")}}}}},
        {"ModalSecondary.TButton", MODAL_SECONDARY, ICON_MAPS},
        {"Save.TButton", MODAL_SECONDARY,
         {{"background", {{"active", color("accent")}, {"pressed", color("accent_dark")}}},
          {"bordercolor", {{"active", color("accent")}, {"pressed", color("accent_dark")}}},
          {"foreground", {{"active", color("accent_text")}, {"pressed", color("accent_text")}}}}},
        {"Icon.TButton",
         {{"background", color("surface_alt")}, {"foreground", color("text")}, {"bordercolor", color("line_bright")},
          {"borderwidth", "1"}, {"padding", "8 7"}},
         ICON_MAPS},
        {"HeaderIcon.TButton",
         {{"background", color("surface_alt")}, {"foreground", color("text")}, {"font", SYMBOL_11}, {"bordercolor", color("line_bright")},
          {"borderwidth", "1"}, {"padding", "9 8"}},
         ICON_MAPS},
        {"HeaderAccent.TButton",
         {{"background", color("accent")}, {"foreground", color("accent_text")}, {"font", SYMBOL_11}, {"bordercolor", color("accent_glow")},
          {"lightcolor", color("accent_glow")}, {"darkcolor", color("accent_dark")}, {"focuscolor", color("accent_text")},
          {"borderwidth", "1"}, {"padding", "12 9"}},
         {{"background", {{"active", color("accent_glow")}, {"pressed", color("accent_dark")}}},
          {"bordercolor", {{"active", color("accent_glow")}, {"pressed", color("accent")}}},
          {"foreground", {{"pressed", color("accent_text")}}}}},
        {"TLabelframe", {{"background", color("surface")}, {"bordercolor", color("line")}, {"relief", "solid"}}, {}},
        {"TLabelframe.Label", {{"background", color("surface")}, {"foreground", color("text")}, {"font", SEMIBOLD_10}}, {}},
        {"TNotebook", {{"background", color("surface")}, {"borderwidth", "0"}}, {}},
        {"TNotebook.Tab", {{"padding", "11 6"}, {"font", SEMIBOLD_10}, {"background", color("surface_alt")}},
         {{"background", {{"selected", color("surface")}, {"active", color("surface_soft")}}},
          {"foreground", {{"selected", color("accent_glow")}}}}},
        {"TCheckbutton",
         {{"background", color("surface_alt")}, {"foreground", color("muted")}, {"font", SEMIBOLD_10}, {"padding", "10 8 16 8"},
          {"bordercolor", color("line_bright")}, {"lightcolor", color("surface_soft")}, {"darkcolor", color("surface")},
          {"focuscolor", color("accent_dark")}, {"relief", "solid"}, {"borderwidth", "1"}},
         {{"background",
           {{"disabled", color("surface")}, {"selected focus", color("surface_soft")}, {"selected active", color("surface_soft")},
            {"selected", color("surface_soft")}, {"active", color("surface_soft")}}},
          {"foreground", {{"disabled", color("muted")}, {"selected", color("accent_glow")}, {"active", color("text")}}},
          {"bordercolor",
           {{"disabled", color("line")}, {"selected focus", color("accent")}, {"selected active", color("accent")}, {"selected", color("accent")},
            {"active", color("accent_dark")}}}},
         true},
        {"TRadiobutton",
         {{"background", color("surface")}, {"foreground", color("muted")}, {"font", SEMIBOLD_10}, {"padding", "10 7"},
          {"bordercolor", color("line_bright")}, {"focuscolor", color("accent_dark")}, {"relief", "flat"}, {"borderwidth", "1"}},
         {{"background", {{"selected", color("surface_soft")}, {"active", color("surface_soft")}}},
          {"foreground", {{"selected", color("accent_glow")}, {"active", color("text")}}},
          {"bordercolor", {{"selected", color("accent")}, {"active", color("accent_dark")}}}},
         true},
        {"TCombobox",
         {{"font", FONT_10}, {"padding", "10 6"}, {"fieldbackground", color("surface_alt")}, {"background", color("surface_alt")},
          {"foreground", color("text")}, {"bordercolor", color("line_bright")}, {"arrowcolor", color("accent_glow")}, {"arrowsize", "18"},
          {"lightcolor", color("surface_alt")}, {"darkcolor", color("surface_alt")}, {"focuscolor", color("surface_alt")}},
         {{"fieldbackground", {{"readonly focus", color("surface_alt")}, {"readonly", color("surface_alt")}}},
          {"background", {{"readonly focus", color("surface_alt")}, {"readonly", color("surface_alt")}, {"active", color("surface_soft")}}},
          {"foreground", {{"readonly", color("text")}}},
          {"arrowcolor", {{"readonly focus", color("accent_glow")}, {"readonly", color("accent_glow")}, {"active", color("accent_glow")}}},
          {"bordercolor", {{"readonly focus", color("accent")}, {"focus", color("accent")}, {"readonly", color("line_bright")}}}}},
        {"TEntry",
         {{"padding", "14 8"}, {"fieldbackground", color("surface_alt")}, {"background", color("surface_alt")},
          {"foreground", color("text")}, {"insertcolor", color("text")}, {"bordercolor", color("line_bright")},
          {"lightcolor", color("surface_alt")}, {"darkcolor", color("surface_alt")}, {"focuscolor", color("surface_alt")}},
         {{"fieldbackground", {{"focus", color("surface_alt")}, {"!disabled", color("surface_alt")}}},
          // A disabled entry (the rename fields while renaming is off) reads as such.
          {"foreground", {{"focus", color("text")}, {"!disabled", color("text")}, {"disabled", color("muted")}}},
          {"bordercolor", {{"focus", color("accent")}, {"!disabled", color("line_bright")}}}}},
        {"Treeview",
         {{"background", color("surface")}, {"fieldbackground", color("surface")}, {"foreground", color("text")}, {"rowheight", "36"},
          {"bordercolor", color("line")}},
         {{"background", {{"selected", color("selection")}}}, {"foreground", {{"selected", color("selection_text")}}}}},
        {"Vertical.TScrollbar", SCROLLBAR, SCROLLBAR_MAPS},
        {"Horizontal.TScrollbar", SCROLLBAR, SCROLLBAR_MAPS},
        {"TScrollbar", joined(SCROLLBAR, {{"arrowcolor", color("text")}}),
         joined(SCROLLBAR_MAPS, {{"troughcolor", {{"active", color("surface_alt")}, {"!disabled", color("surface_alt")}}}})},
        {"Horizontal.TProgressbar",
         {{"background", color("accent")}, {"troughcolor", color("surface_alt")}, {"bordercolor", color("line_bright")},
          {"lightcolor", color("accent")}, {"darkcolor", color("accent_dark")}},
         {}},
        {"Treeview.Heading",
         {{"background", color("surface_alt")}, {"foreground", color("muted")}, {"font", SEMIBOLD_10}, {"borderwidth", "1"},
          {"bordercolor", color("line_bright")}, {"lightcolor", color("line_bright")}, {"darkcolor", color("line")}, {"relief", "solid"},
          {"padding", "12 9"}},
         {{"background", {{"active", color("surface_soft")}, {"pressed", color("surface")}}},
          {"foreground", {{"active", color("text")}, {"pressed", color("accent_glow")}}},
          {"relief", {{"active", "solid"}, {"pressed", "solid"}}},
          {"bordercolor", {{"active", color("line_bright")}, {"pressed", color("accent_dark")}}}}},
        {"PresetChanged.TCheckbutton",
         {{"background", color("surface_soft")}, {"foreground", color("accent_glow")}, {"bordercolor", color("accent")}}, {}},
        {"PresetChanged.TRadiobutton",
         {{"background", color("surface_soft")}, {"foreground", color("accent_glow")}, {"bordercolor", color("accent")}}, {}},
        {"PresetChanged.TLabel", {{"background", color("surface")}, {"foreground", color("text")}}, {}},
        // The field styles' state maps outrank a derived style's plain settings:
        // the highlight of a field is a map of its own.
        {"PresetChanged.TEntry",
         {{"fieldbackground", color("surface_soft")}, {"bordercolor", color("accent")}, {"foreground", color("accent_glow")}},
         {{"fieldbackground", {{"disabled", color("surface_soft")}, {"!disabled", color("surface_soft")}}},
          {"bordercolor", {{"disabled", color("accent")}, {"!disabled", color("accent")}}},
          {"foreground", {{"disabled", color("muted")}, {"!disabled", color("accent_glow")}}}}},
        {"PresetChanged.TCombobox",
         {{"fieldbackground", color("surface_soft")}, {"bordercolor", color("accent")}, {"foreground", color("accent_glow")}},
         {{"fieldbackground", {{"readonly", color("surface_soft")}, {"!disabled", color("surface_soft")}}},
          {"background", {{"readonly", color("surface_soft")}, {"!disabled", color("surface_soft")}}},
          {"bordercolor", {{"readonly", color("accent")}, {"!disabled", color("accent")}}},
          {"foreground", {{"readonly", color("accent_glow")}, {"!disabled", color("accent_glow")}}}}},
        {"PresetChanged.TButton",
         {{"background", color("surface_soft")}, {"foreground", color("accent_glow")}, {"bordercolor", color("accent")}}, {}},
    };
    return rows;
}

// A literal comes back as it is in either mode. A reference picks its light key only when mode is
// exactly "light", otherwise its dark key; color() gives both the same key, while
// color_by_mode("surface_soft", "accent") looks up "accent" in light mode.
std::string resolve_style_value(const StyleValue& value, const Palette& palette, std::string_view mode) {
    if (!value.palette) return std::string(value.literal);
    const std::string_view key = mode == "light" ? value.light_key : value.dark_key;
    const auto it = palette.find(key);
    // The throw leaves apply_style_table partway through: rows before this one are already
    // configured and later ones are not.
    if (it == palette.end()) throw std::logic_error("a style names the colour '" + std::string(key) + "', which the palette lacks");
    return it->second;
}

// For each row in table order: an optional layout, then one configure call, then one map call when
// the row has maps. The option-database entries follow once every style is set.
void apply_style_table(tk::Interp& interp, const Palette& palette, std::string_view mode) {
    for (const StyleRow& row : style_table()) {
        if (row.label_only_layout) {
            // The widget class is the part after the last point (TCheckbutton -> Checkbutton).
            std::string element(row.style.substr(1));
            // The focus ring around the text is what shows a keyboard user
            // which toggle Space would flip.
            const auto node = [](const std::string& name, std::vector<tk::Obj> children) {
                // One layout node: element name, "-sticky nswe" so it fills its parcel, and a
                // "-children" list only when there are children.
                std::vector<tk::Obj> words{tk::Obj::from_text(name), tk::Obj::from_text("-sticky"),
                                           tk::Obj::from_text("nswe")};
                if (!children.empty()) {
                    words.push_back(tk::Obj::from_text("-children"));
                    words.push_back(tk::Obj::from_list(children));
                }
                return words;
            };
            // The nodes nest as padding, then focus, then label; for "TCheckbutton" this gives
            // Checkbutton.padding holding Checkbutton.focus holding Checkbutton.label, with no
            // indicator element.
            const std::vector<tk::Obj> label = node(element + ".label", {});
            const std::vector<tk::Obj> focus = node(element + ".focus", label);
            interp.call({"ttk::style", "layout", row.style, tk::Obj::from_list(node(element + ".padding", focus))});
        }
        // A row with no settings still makes the call, just with no options.
        std::vector<tk::Arg> configure = {"ttk::style", "configure", row.style};
        for (const StyleSetting& setting : row.settings) {
            configure.emplace_back("-" + std::string(setting.option));
            configure.emplace_back(resolve_style_value(setting.value, palette, mode));
        }
        interp.call(configure);
        if (row.maps.empty()) continue;
        std::vector<tk::Arg> map = {"ttk::style", "map", row.style};
        // Each option gets one flat list of state and value pairs in table order. Since ttk takes
        // the first matching spec, "selected focus" must come before "selected", and for a
        // TCheckbutton background the list begins disabled, surface, selected focus, surface_soft,
        // and so on.
        for (const StyleMap& style_map : row.maps) {
            std::vector<std::string> states;
            for (const StateValue& state : style_map.states) {
                states.emplace_back(state.state);
                states.push_back(resolve_style_value(state.value, palette, mode));
            }
            map.emplace_back("-" + std::string(style_map.option));
            map.emplace_back(states);
        }
        interp.call(map);
    }

    // Only Tcl errors are caught here; a logic_error from resolve_style_value still leaves the
    // function.
    try {
        // Sets the hand2 cursor for ttk and classic buttons, with patterns using both the loose
        // "*" and the tight "." before "cursor".
        for (const char* pattern : {"*TButton*cursor", "*TButton.cursor", "*Button*cursor", "*Button.cursor"}) {
            interp.call({"option", "add", pattern, "hand2"});
        }
        // Option-database entries reach a widget when it is created, so these must be in place
        // before a combobox makes its drop-down list. For the selectBackground row the two
        // patterns are "*TCombobox*Listbox.selectBackground" and
        // "*TCombobox*Listbox*selectBackground", both with the same resolved colour.
        for (const OptionRow& row : listbox_option_rows()) {
            const std::string value = resolve_style_value(row.value, palette, mode);
            interp.call({"option", "add", "*TCombobox*Listbox." + std::string(row.resource), value});
            interp.call({"option", "add", "*TCombobox*Listbox*" + std::string(row.class_form), value});
        }
    } catch (const tk::TclError&) {
        // A refused entry ends the entries; the styles stand.
    }
}

// ttk answers each style change with a walk over the whole widget tree when
// the toolkit is next idle (<<ThemeChanged>> to every widget, each one laying
// itself out anew). A widget made after the last change has the current styles
// already. So the walk is made right after the styles are set, over the widgets
// that exist then, and the idle walk is left out unless a style changed again
// in between (any ttk::style call but a lookup counts as a change).
namespace {

// The first call installs two wrappers, and the info commands guard keeps later calls from
// wrapping again. The ttk::style wrapper clears "walked" on every subcommand except lookup; the
// ttk::ThemeChanged wrapper skips one run while "walked" is set and clears it. The script then
// walks now and sets "walked" last, so the idle walk queued by the style calls just made is
// skipped, while any style change after this clears the flag and lets the next idle walk run. It
// must run after apply_style_table, whose calls clear the flag.
void walk_widgets_for_new_styles(tk::Interp& interp) {
    interp.eval(R"tcl(
        namespace eval ::corvanta::styles { variable walked 0 }
        if {[info commands ::corvanta::styles::style] eq ""} {
            rename ::ttk::style ::corvanta::styles::style
            proc ::ttk::style {args} {
                if {[lindex $args 0] ne "lookup"} { set ::corvanta::styles::walked 0 }
                tailcall ::corvanta::styles::style {*}$args
            }
            rename ::ttk::ThemeChanged ::corvanta::styles::walk
            proc ::ttk::ThemeChanged {} {
                if {$::corvanta::styles::walked} {
                    set ::corvanta::styles::walked 0
                    return
                }
                ::corvanta::styles::walk
            }
        }
        ::corvanta::styles::walk
        set ::corvanta::styles::walked 1
    )tcl");
}

}  // namespace

}  // namespace corvanta

// --- the controller's theme -------------------------------------------------

namespace corvanta {

// Sources in priority order: the pending background reading, an injected detector whose answer
// becomes "dark" only for exactly "dark" and "light" otherwise, then the platform reading. get()
// blocks until the reading is done and leaves the future invalid, so it is used once and later
// calls fall through to the other sources.
std::string CorvantaApp::detect_system_theme_mode() {
    if (theme_->system_theme_reading.valid()) return theme_->system_theme_reading.get();
    if (options_.detect_system_theme) return options_.detect_system_theme() == "dark" ? "dark" : "light";
    return corvanta::detect_system_theme_mode();
}

// Nothing is started when the saved choice is explicitly dark or light, because the system is
// never asked then.
void CorvantaApp::start_system_theme_reading() {
    const std::string choice = normalize_theme_choice(vars->theme_mode_var.get());
    if (choice == "dark" || choice == "light") return;
    if (options_.system_theme_reading.valid()) {
        // A deferred task runs on the thread that calls get(), at the first style build, and turns
        // the injected answer into "dark" or "light" the same way the injected detector's answer
        // is turned.
        theme_->system_theme_reading = std::async(std::launch::deferred, [reading = options_.system_theme_reading] {
            return reading.get() == "dark" ? std::string("dark") : std::string("light");
        });
        return;
    }
    // An injected reader answers on this thread, when it is asked.
    if (options_.detect_system_theme) return;
    // Without a thread, read when the styles are built instead.
    theme_->system_theme_reading = start_on_own_thread([] { return corvanta::detect_system_theme_mode(); });
}

std::string CorvantaApp::get_effective_theme_mode() {
    // The system reading is passed as a callable instead of being read up front.
    return effective_theme_mode(vars->theme_mode_var.get(), [this] { return detect_system_theme_mode(); });
}

// Derives the mode again on each call, so it may be what consumes the pending system reading.
Palette CorvantaApp::get_theme_colors() { return palette_for(get_effective_theme_mode()); }

void CorvantaApp::configure_style() {
    // One reading of the system for the palette and the scrollbar colours alike.
    const std::string mode = get_effective_theme_mode();
    colors = palette_for(mode);
    // try_call lets a refused background leave the rest of the build going on.
    interp.try_call({root, "configure", "-background", colors.at("bg")});
    // Palette uses a transparent comparator, so its entries are copied into a plain std::map for
    // root_services.
    if (root_services) root_services->colors = std::map<std::string, std::string>(colors.begin(), colors.end());
    // ttk::style configure and map act on the theme in use, so the base theme is selected before
    // the table is applied; the other order would put the settings on the previous theme.
    interp.try_call({"ttk::style", "theme", "use", style});
    apply_style_table(interp, colors, mode);
    try {
        walk_widgets_for_new_styles(interp);
    } catch (const tk::TclError&) {
        // Without the early walk the toolkit's own one at idle does the work.
    }
}

// The order matters: the processing results are taken before teardown so they outlive the old
// widgets, the tooltip goes before the widgets it points at, and configure_style runs before
// build_ui so the new widgets are created with the new styles.
void CorvantaApp::rebuild_ui_for_theme() {
    std::vector<FileJobResult> kept_results = take_processing_results();
    drop_tooltip();
    teardown_ui();
    // Everything keyed by a widget path of the old tree goes with it.
    forget_treeview_fits();
    // Only the root's children are destroyed; the root itself stays, and configure_style sets its
    // background.
    for (const tk::Widget& child : tk::Widget(interp, root).children()) child.destroy();
    configure_style();
    build_ui();
    apply_language_to_widgets();
    // A language saved together with the theme is the one the new tree speaks:
    // the option fields show their kept values in it, as at start-up.
    sync_localized_display_vars();
    // The new tree shows what the controller holds.
    refresh_queue_display();
    refresh_automation_table();
    show_results_again(kept_results);
    update_all_visibility();
}

}  // namespace corvanta
