#include "app/shell/theme.hpp"

#include "app/corvanta_app.hpp"
#include "platform/desktop_theme.hpp"
#include "tk/interp.hpp"

namespace corvanta {

namespace {

constexpr std::string_view FONT_9 = "{Segoe UI} 9";
constexpr std::string_view FONT_10 = "{Segoe UI} 10";
constexpr std::string_view FONT_11 = "{Segoe UI} 11";
constexpr std::string_view SEMIBOLD_10 = "{Segoe UI Semibold} 10";
constexpr std::string_view SEMIBOLD_12 = "{Segoe UI Semibold} 12";
constexpr std::string_view SEMIBOLD_18 = "{Segoe UI Semibold} 18";
constexpr std::string_view SYMBOL_11 = "{Segoe UI Symbol} 11";

// The settings and maps that several styles share.
const std::vector<StyleSetting> MODAL_SECONDARY = {
    {"background", "surface_alt"}, {"foreground", "text"},       {"bordercolor", "line_bright"},
    {"lightcolor", "surface_soft"}, {"darkcolor", "surface"},    {"focuscolor", "accent_dark"},
    {"borderwidth", "1"},           {"padding", "13 8"},
};
const std::vector<StyleMap> ICON_MAPS = {
    {"background", {{"active", "surface_soft"}, {"pressed", "surface"}}},
    {"bordercolor", {{"active", "accent"}, {"pressed", "accent_dark"}}},
};
const std::vector<StyleSetting> SCROLLBAR = {
    {"background", "line_bright"}, {"troughcolor", "surface_alt"}, {"bordercolor", "line_bright"},
    {"darkcolor", "line_bright"},  {"lightcolor", "line_bright"},  {"relief", "flat"},
    {"borderwidth", "1"},          {"arrowsize", "10"},            {"gripcount", "0"},
    {"width", "20"},
};
const std::vector<StyleMap> SCROLLBAR_MAPS = {
    {"background", {{"active", "H-bg"}, {"pressed", "P-bg"}, {"!disabled", "line_bright"}}},
    {"bordercolor", {{"active", "H-border"}, {"pressed", "P-border"}}},
};

template <class T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

struct OptionRow {
    std::string_view resource;  // the pattern form after "*TCombobox*Listbox."
    std::string_view class_form;  // after "*TCombobox*Listbox*"
    std::string_view value;
};

const std::vector<OptionRow>& listbox_option_rows() {
    static const std::vector<OptionRow> rows = {
        {"background", "Background", "surface_alt"},
        {"foreground", "Foreground", "text"},
        {"selectBackground", "selectBackground", "selection"},
        {"selectForeground", "selectForeground", "selection_text"},
        {"selectBorderWidth", "selectBorderWidth", "0"},
        {"activeStyle", "activeStyle", "none"},
        {"highlightBackground", "highlightBackground", "surface_alt"},
        {"highlightColor", "highlightColor", "surface_alt"},
        {"highlightThickness", "highlightThickness", "8"},
        {"borderWidth", "borderWidth", "0"},
        {"relief", "relief", "flat"},
        {"font", "Font", FONT_11},
    };
    return rows;
}

}  // namespace

const std::vector<PaletteRow>& palette_table() {
    static const std::vector<PaletteRow> rows = {
        {"bg", "#111315", "#d4dbe2"},           {"surface", "#1a1d21", "#e4e9ee"},
        {"surface_alt", "#23272c", "#d8dfe6"},  {"surface_soft", "#2c3137", "#c8d1da"},
        {"line", "#343a40", "#b0bcc8"},         {"line_bright", "#4a5158", "#99a8b6"},
        {"text", "#f1f3f5", "#202a33"},         {"muted", "#a7adb4", "#5e6a76"},
        {"accent", "#d9dde1", "#6d7f90"},       {"accent_dark", "#b8bec5", "#576879"},
        {"accent_glow", "#f5f7f9", "#223140"},  {"accent_text", "#111315", "#f2f5f7"},
        {"success", "#7f8a7a", "#667761"},      {"warning", "#b09a78", "#9c7e55"},
        {"drop_surface", "#24282d", "#ccd5dd"},
        // Selected rows of lists and tables and error headings: the light ones
        // are dark enough to read on the light surfaces (4.5 : 1 and more).
        {"selection", "#2c3137", "#4a5b6c"},    {"selection_text", "#f5f7f9", "#f2f5f7"},
        {"error", "#ff8f8f", "#a32121"},
    };
    return rows;
}

Palette palette_for(std::string_view mode) {
    Palette palette;
    const bool light = mode == "light";
    for (const PaletteRow& row : palette_table()) palette.emplace(row.key, light ? row.light : row.dark);
    return palette;
}

const std::vector<StyleRow>& style_table() {
    static const std::vector<StyleRow> rows = {
        {".", {{"background", "bg"}, {"foreground", "text"}, {"fieldbackground", "surface"}}, {}},
        {"TFrame", {{"background", "bg"}}, {}},
        {"Surface.TFrame", {{"background", "surface"}}, {}},
        {"TLabel", {{"background", "surface"}, {"foreground", "text"}, {"font", FONT_10}}, {}},
        // A disabled caption keeps its card's background instead of the base theme's light grey.
        {"Muted.TLabel",
         {{"background", "surface"}, {"foreground", "muted"}, {"font", FONT_10}},
         {{"background", {{"disabled", "surface"}}}}},
        {"QueueStat.TLabel",
         {{"background", "surface_alt"}, {"foreground", "text"}, {"font", SEMIBOLD_10}, {"padding", "12 7"},
          {"borderwidth", "1"}, {"relief", "solid"}, {"bordercolor", "line_bright"}},
         {}},
        {"QueueStatFlash.TLabel",
         {{"background", QUEUE_FLASH_BG}, {"foreground", QUEUE_FLASH_TEXT}, {"font", SEMIBOLD_10},
          {"padding", "12 7"}, {"borderwidth", "1"}, {"relief", "solid"}, {"bordercolor", QUEUE_FLASH_BORDER}},
         {}},
        {"Root.TLabel", {{"background", "bg"}, {"foreground", "text"}, {"font", FONT_10}}, {}},
        {"RootMuted.TLabel", {{"background", "bg"}, {"foreground", "muted"}, {"font", FONT_9}}, {}},
        {"RootTitle.TLabel", {{"background", "bg"}, {"foreground", "text"}, {"font", SEMIBOLD_18}}, {}},
        {"CardTitle.TLabel", {{"background", "surface"}, {"foreground", "text"}, {"font", SEMIBOLD_12}}, {}},
        {"TButton",
         {{"background", "surface_alt"}, {"foreground", "text"}, {"bordercolor", "line"},
          {"lightcolor", "surface_soft"}, {"darkcolor", "surface"}, {"focuscolor", "accent_dark"},
          {"relief", "flat"}, {"borderwidth", "1"}, {"padding", "12 8"}},
         {{"background", {{"active", "surface_soft"}, {"pressed", "surface_soft"}}},
          {"bordercolor", {{"active", "accent_dark"}, {"pressed", "accent"}}},
          {"foreground", {{"disabled", "muted"}}}}},
        {"Queue.TButton",
         {{"background", "surface_alt"}, {"bordercolor", "line_bright"}, {"borderwidth", "1"}, {"padding", "10 7"}},
         {{"background", {{"active", "surface_soft"}, {"pressed", "surface"}}},
          {"bordercolor", {{"active", "accent"}, {"pressed", "accent_dark"}}}}},
        {"ModalSecondary.TButton", MODAL_SECONDARY, ICON_MAPS},
        {"Save.TButton", MODAL_SECONDARY,
         {{"background", {{"active", "accent"}, {"pressed", "accent_dark"}}},
          {"bordercolor", {{"active", "accent"}, {"pressed", "accent_dark"}}},
          {"foreground", {{"active", "accent_text"}, {"pressed", "accent_text"}}}}},
        {"Icon.TButton",
         {{"background", "surface_alt"}, {"foreground", "text"}, {"bordercolor", "line_bright"},
          {"borderwidth", "1"}, {"padding", "8 7"}},
         ICON_MAPS},
        {"HeaderIcon.TButton",
         {{"background", "surface_alt"}, {"foreground", "text"}, {"font", SYMBOL_11}, {"bordercolor", "line_bright"},
          {"borderwidth", "1"}, {"padding", "9 8"}},
         ICON_MAPS},
        {"HeaderAccent.TButton",
         {{"background", "accent"}, {"foreground", "accent_text"}, {"font", SYMBOL_11}, {"bordercolor", "accent_glow"},
          {"lightcolor", "accent_glow"}, {"darkcolor", "accent_dark"}, {"focuscolor", "accent_text"},
          {"borderwidth", "1"}, {"padding", "12 9"}},
         {{"background", {{"active", "accent_glow"}, {"pressed", "accent_dark"}}},
          {"bordercolor", {{"active", "accent_glow"}, {"pressed", "accent"}}},
          {"foreground", {{"pressed", "accent_text"}}}}},
        {"TLabelframe", {{"background", "surface"}, {"bordercolor", "line"}, {"relief", "solid"}}, {}},
        {"TLabelframe.Label", {{"background", "surface"}, {"foreground", "text"}, {"font", SEMIBOLD_10}}, {}},
        {"TNotebook", {{"background", "surface"}, {"borderwidth", "0"}}, {}},
        {"TNotebook.Tab", {{"padding", "11 6"}, {"font", SEMIBOLD_10}, {"background", "surface_alt"}},
         {{"background", {{"selected", "surface"}, {"active", "surface_soft"}}},
          {"foreground", {{"selected", "accent_glow"}}}}},
        {"TCheckbutton",
         {{"background", "surface_alt"}, {"foreground", "muted"}, {"font", SEMIBOLD_10}, {"padding", "10 8 16 8"},
          {"bordercolor", "line_bright"}, {"lightcolor", "surface_soft"}, {"darkcolor", "surface"},
          {"focuscolor", "accent_dark"}, {"relief", "solid"}, {"borderwidth", "1"}},
         {{"background",
           {{"disabled", "surface"}, {"selected focus", "surface_soft"}, {"selected active", "surface_soft"},
            {"selected", "surface_soft"}, {"active", "surface_soft"}}},
          {"foreground", {{"disabled", "muted"}, {"selected", "accent_glow"}, {"active", "text"}}},
          {"bordercolor",
           {{"disabled", "line"}, {"selected focus", "accent"}, {"selected active", "accent"}, {"selected", "accent"},
            {"active", "accent_dark"}}}},
         true},
        {"TRadiobutton",
         {{"background", "surface"}, {"foreground", "muted"}, {"font", SEMIBOLD_10}, {"padding", "10 7"},
          {"bordercolor", "line_bright"}, {"focuscolor", "accent_dark"}, {"relief", "flat"}, {"borderwidth", "1"}},
         {{"background", {{"selected", "surface_soft"}, {"active", "surface_soft"}}},
          {"foreground", {{"selected", "accent_glow"}, {"active", "text"}}},
          {"bordercolor", {{"selected", "accent"}, {"active", "accent_dark"}}}},
         true},
        {"TCombobox",
         {{"font", FONT_10}, {"padding", "10 6"}, {"fieldbackground", "surface_alt"}, {"background", "surface_alt"},
          {"foreground", "text"}, {"bordercolor", "line_bright"}, {"arrowcolor", "accent_glow"}, {"arrowsize", "18"},
          {"lightcolor", "surface_alt"}, {"darkcolor", "surface_alt"}, {"focuscolor", "surface_alt"}},
         {{"fieldbackground", {{"readonly focus", "surface_alt"}, {"readonly", "surface_alt"}}},
          {"background", {{"readonly focus", "surface_alt"}, {"readonly", "surface_alt"}, {"active", "surface_soft"}}},
          {"foreground", {{"readonly", "text"}}},
          {"arrowcolor", {{"readonly focus", "accent_glow"}, {"readonly", "accent_glow"}, {"active", "accent_glow"}}},
          {"bordercolor", {{"readonly focus", "accent"}, {"focus", "accent"}, {"readonly", "line_bright"}}}}},
        {"TEntry",
         {{"padding", "14 8"}, {"fieldbackground", "surface_alt"}, {"background", "surface_alt"},
          {"foreground", "text"}, {"insertcolor", "text"}, {"bordercolor", "line_bright"},
          {"lightcolor", "surface_alt"}, {"darkcolor", "surface_alt"}, {"focuscolor", "surface_alt"}},
         {{"fieldbackground", {{"focus", "surface_alt"}, {"!disabled", "surface_alt"}}},
          // A disabled entry (the rename fields while renaming is off) reads as such.
          {"foreground", {{"focus", "text"}, {"!disabled", "text"}, {"disabled", "muted"}}},
          {"bordercolor", {{"focus", "accent"}, {"!disabled", "line_bright"}}}}},
        {"Treeview",
         {{"background", "surface"}, {"fieldbackground", "surface"}, {"foreground", "text"}, {"rowheight", "36"},
          {"bordercolor", "line"}},
         {{"background", {{"selected", "selection"}}}, {"foreground", {{"selected", "selection_text"}}}}},
        {"Vertical.TScrollbar", SCROLLBAR, SCROLLBAR_MAPS},
        {"Horizontal.TScrollbar", SCROLLBAR, SCROLLBAR_MAPS},
        {"TScrollbar", joined(SCROLLBAR, {{"arrowcolor", "text"}}),
         joined(SCROLLBAR_MAPS, {{"troughcolor", {{"active", "surface_alt"}, {"!disabled", "surface_alt"}}}})},
        {"Horizontal.TProgressbar",
         {{"background", "accent"}, {"troughcolor", "surface_alt"}, {"bordercolor", "line_bright"},
          {"lightcolor", "accent"}, {"darkcolor", "accent_dark"}},
         {}},
        {"Treeview.Heading",
         {{"background", "surface_alt"}, {"foreground", "muted"}, {"font", SEMIBOLD_10}, {"borderwidth", "1"},
          {"bordercolor", "line_bright"}, {"lightcolor", "line_bright"}, {"darkcolor", "line"}, {"relief", "solid"},
          {"padding", "12 9"}},
         {{"background", {{"active", "surface_soft"}, {"pressed", "surface"}}},
          {"foreground", {{"active", "text"}, {"pressed", "accent_glow"}}},
          {"relief", {{"active", "solid"}, {"pressed", "solid"}}},
          {"bordercolor", {{"active", "line_bright"}, {"pressed", "accent_dark"}}}}},
        {"PresetChanged.TCheckbutton",
         {{"background", "surface_soft"}, {"foreground", "accent_glow"}, {"bordercolor", "accent"}}, {}},
        {"PresetChanged.TRadiobutton",
         {{"background", "surface_soft"}, {"foreground", "accent_glow"}, {"bordercolor", "accent"}}, {}},
        {"PresetChanged.TLabel", {{"background", "surface"}, {"foreground", "text"}}, {}},
        // The field styles' state maps outrank a derived style's plain settings:
        // the highlight of a field is a map of its own.
        {"PresetChanged.TEntry",
         {{"fieldbackground", "surface_soft"}, {"bordercolor", "accent"}, {"foreground", "accent_glow"}},
         {{"fieldbackground", {{"disabled", "surface_soft"}, {"!disabled", "surface_soft"}}},
          {"bordercolor", {{"disabled", "accent"}, {"!disabled", "accent"}}},
          {"foreground", {{"disabled", "muted"}, {"!disabled", "accent_glow"}}}}},
        {"PresetChanged.TCombobox",
         {{"fieldbackground", "surface_soft"}, {"bordercolor", "accent"}, {"foreground", "accent_glow"}},
         {{"fieldbackground", {{"readonly", "surface_soft"}, {"!disabled", "surface_soft"}}},
          {"background", {{"readonly", "surface_soft"}, {"!disabled", "surface_soft"}}},
          {"bordercolor", {{"readonly", "accent"}, {"!disabled", "accent"}}},
          {"foreground", {{"readonly", "accent_glow"}, {"!disabled", "accent_glow"}}}}},
        {"PresetChanged.TButton",
         {{"background", "surface_soft"}, {"foreground", "accent_glow"}, {"bordercolor", "accent"}}, {}},
    };
    return rows;
}

std::string resolve_style_value(std::string_view value, const Palette& palette, std::string_view mode) {
    const bool dark = mode != "light";
    if (value == "H-bg") value = dark ? "surface_soft" : "accent";
    else if (value == "P-bg") value = dark ? "line_bright" : "accent_dark";
    else if (value == "H-border") value = dark ? "line_bright" : "accent";
    else if (value == "P-border") value = dark ? "line" : "accent_dark";
    const auto it = palette.find(value);
    return it == palette.end() ? std::string(value) : it->second;
}

void apply_style_table(tk::Interp& interp, const Palette& palette, std::string_view mode) {
    for (const StyleRow& row : style_table()) {
        if (row.label_only_layout) {
            // The widget class is the part after the last point (TCheckbutton -> Checkbutton).
            std::string element(row.style.substr(1));
            // The focus ring around the text is what shows a keyboard user
            // which toggle Space would flip.
            const auto node = [](const std::string& name, std::vector<tk::Obj> children) {
                std::vector<tk::Obj> words{tk::Obj::from_text(name), tk::Obj::from_text("-sticky"),
                                           tk::Obj::from_text("nswe")};
                if (!children.empty()) {
                    words.push_back(tk::Obj::from_text("-children"));
                    words.push_back(tk::Obj::from_list(children));
                }
                return words;
            };
            const std::vector<tk::Obj> label = node(element + ".label", {});
            const std::vector<tk::Obj> focus = node(element + ".focus", label);
            interp.call({"ttk::style", "layout", row.style, tk::Obj::from_list(node(element + ".padding", focus))});
        }
        std::vector<tk::Arg> configure = {"ttk::style", "configure", row.style};
        for (const StyleSetting& setting : row.settings) {
            configure.emplace_back("-" + std::string(setting.option));
            configure.emplace_back(resolve_style_value(setting.value, palette, mode));
        }
        interp.call(configure);
        if (row.maps.empty()) continue;
        std::vector<tk::Arg> map = {"ttk::style", "map", row.style};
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

    try {
        for (const char* pattern : {"*TButton*cursor", "*TButton.cursor", "*Button*cursor", "*Button.cursor"}) {
            interp.call({"option", "add", pattern, "hand2"});
        }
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

std::string CorvantaApp::detect_system_theme_mode() {
    if (system_theme_reading_.valid()) return system_theme_reading_.get();
    if (options_.detect_system_theme) return options_.detect_system_theme() == "dark" ? "dark" : "light";
    return corvanta::detect_system_theme_mode();
}

void CorvantaApp::start_system_theme_reading() {
    const std::string choice = normalize_theme_choice(vars->theme_mode_var.get());
    if (choice == "dark" || choice == "light") return;
    if (options_.system_theme_reading.valid()) {
        system_theme_reading_ = std::async(std::launch::deferred, [reading = options_.system_theme_reading] {
            return reading.get() == "dark" ? std::string("dark") : std::string("light");
        });
        return;
    }
    // An injected reader answers on this thread, when it is asked.
    if (options_.detect_system_theme) return;
    // Without a thread, read when the styles are built instead.
    system_theme_reading_ = start_on_own_thread([] { return corvanta::detect_system_theme_mode(); });
}

std::string CorvantaApp::get_effective_theme_mode() {
    return effective_theme_mode(vars->theme_mode_var.get(), [this] { return detect_system_theme_mode(); });
}

Palette CorvantaApp::get_theme_colors() { return palette_for(get_effective_theme_mode()); }

void CorvantaApp::configure_style() {
    // One reading of the system for the palette and the scrollbar colours alike.
    const std::string mode = get_effective_theme_mode();
    colors = palette_for(mode);
    interp.try_call({root, "configure", "-background", colors.at("bg")});
    if (root_services) root_services->colors = std::map<std::string, std::string>(colors.begin(), colors.end());
    interp.try_call({"ttk::style", "theme", "use", style});
    apply_style_table(interp, colors, mode);
    try {
        walk_widgets_for_new_styles(interp);
    } catch (const tk::TclError&) {
        // Without the early walk the toolkit's own one at idle does the work.
    }
}

void CorvantaApp::rebuild_ui_for_theme() {
    std::vector<FileJobResult> kept_results = std::move(processing_results);
    processing_results.clear();
    hide_tooltip();
    _tooltip_window.destroy();
    _tooltip_window = {};
    _tooltip_label = {};
    teardown_ui();
    // Everything keyed by a widget path of the old tree goes with it.
    treeview_heading_full_text.clear();
    treeview_last_display_width.clear();
    treeview_last_column_widths.clear();
    treeview_layout_refits_.clear();
    scroll_canvas_by_inner.clear();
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
    status_full_values.clear();
    for (const FileJobResult& result : kept_results) insert_status_result(result);
    refresh_status_table_display();
    update_all_visibility();
}

}  // namespace corvanta
