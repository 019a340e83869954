// Themed controls, text fitting, the shared tooltip and the table display.
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/corvanta_app.hpp"
#include "app/shell/controls_section.hpp"
#include "app/shell/text_fit.hpp"
#include "app/text_properties.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"
#include "tk/wm.hpp"

namespace corvanta {

namespace {

// Set by attach_tooltip. refresh_button_overflow and handle_button_overflow_tooltip return at once
// when a button has it, so a button with its own tooltip keeps its text unshortened and never gets
// the overflow tooltip.
constexpr const char* EXPLICIT_TOOLTIP_PROPERTY = "_corvanta_has_explicit_tooltip";
// Separate keys for tk::debounce, one per control kind, so the label, button and checkbutton
// refits of one path are each scheduled under their own key.
constexpr const char* LABEL_REFIT_KEY = "_corvanta_label_overflow_after";
constexpr const char* BUTTON_REFIT_KEY = "_corvanta_button_overflow_after";
constexpr const char* CHECKBUTTON_REFIT_KEY = "_corvanta_checkbutton_overflow_after";
// The width of a shortened button's container when it was shortened, and
// whether the container's size changes are watched for it.
constexpr const char* SHORTENED_IN_WIDTH_PROPERTY = "_corvanta_shortened_in_width";
// Set to "1" once the container's <Configure> binding has been added, so shortening the same
// button again adds no second binding.
constexpr const char* ROOM_WATCH_PROPERTY = "_corvanta_room_watch";
// Holds the shared_ptr to the button's text variable, so the variable lives as long as the
// button's properties.
constexpr const char* CHECKBUTTON_TEXT_VAR_PROPERTY = "_corvanta_checkbutton_text_var";
// Holds the write trace on the button's value variable; it goes with the button's properties.
constexpr const char* CHECKBUTTON_TRACE_PROPERTY = "_corvanta_checkbutton_trace";
// Fixed photo names: each call of ensure_toggle_icons draws into the same two images instead of
// making new ones.
constexpr const char* TOGGLE_ON_IMAGE = "corvanta_toggle_on";
constexpr const char* TOGGLE_OFF_IMAGE = "corvanta_toggle_off";

// Parses as a double and truncates toward zero: "12.7" gives 12, "12px" gives 12 because trailing
// text is ignored, and "", "abc" or an out-of-range number give the fallback.
int to_int(const std::string& text, int fallback = 0) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        return used == 0 ? fallback : static_cast<int>(value);
    } catch (...) {
        return fallback;
    }
}

// The command's result, or "" when the toolkit raises an error; callers treat "" as missing.
std::string try_text(tk::Interp& interp, std::initializer_list<tk::Arg> words) {
    try {
        return interp.call(words);
    } catch (const tk::TclError&) {
        return {};
    }
}

// The width and class of a widget that may be gone by now (0 and "" then).
int width_of(tk::Interp& interp, const std::string& path) {
    // A widget that is gone or not queryable reports 0.
    return tk::attempt([&] { return tk::Widget(interp, path).width(); }).value_or(0);
}
std::string class_of(tk::Interp& interp, const std::string& path) {
    return tk::attempt([&] { return tk::Widget(interp, path).winfo_class(); }).value_or("");
}

// "#3" -> 3; -1 when it is no column id.
int column_number(const std::string& id) {
    // "#0" gives 0 (the tree column), "#12" gives 12; "#", "3" and "#1a" give -1.
    if (id.size() < 2 || id[0] != '#') return -1;
    for (std::size_t i = 1; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9') return -1;
    return to_int(id.substr(1), -1);
}

}  // namespace

// --- controls ---------------------------------------------------------------

void CorvantaApp::ensure_toggle_icons() {
    // Without an accent_dark theme color the check mark falls back to a fixed gray.
    const auto found = colors.find("accent_dark");
    const std::string color = found == colors.end() ? "#b8bec5" : found->second;
    // Nothing to do when both images exist and were last drawn in this color; a theme change of
    // accent_dark redraws them.
    if (!controls_->toggle_on_image.empty() && !controls_->toggle_off_image.empty() &&
        controls_->toggle_icon_color == color &&
        interp.try_call({"image", "width", controls_->toggle_on_image}) &&
        interp.try_call({"image", "width", controls_->toggle_off_image}))
        return;
    for (const char* name : {TOGGLE_ON_IMAGE, TOGGLE_OFF_IMAGE}) {
        // "image width" fails for an image that does not exist, so each 20x20 photo is created
        // only once.
        if (!interp.try_call({"image", "width", name})) {
            interp.call({"image", "create", "photo", name, "-width", 20, "-height", 20});
        }
        // Blanking clears strokes drawn in an earlier color; the off image stays blank, so only
        // the on image shows a mark.
        interp.call({name, "blank"});
    }
    // Two strokes 3 px wide: (3, 11) to (8, 16) and (8, 16) to (17, 4).
    const int strokes[2][4] = {{3, 11, 8, 16}, {8, 16, 17, 4}};
    // Each stroke is stepped along its longer axis: the first moves 5 in x and 5 in y, so 6
    // points; the second moves 9 in x and 12 in y, so 13 points.
    for (const auto& s : strokes) {
        const int steps = std::max(std::abs(s[2] - s[0]), std::abs(s[3] - s[1]));
        for (int i = 0; i <= steps; ++i) {
            const int x = static_cast<int>(std::lround(s[0] + (s[2] - s[0]) * static_cast<double>(i) / steps));
            const int y = static_cast<int>(std::lround(s[1] + (s[3] - s[1]) * static_cast<double>(i) / steps));
            // A 3x3 block around the point, since the -to corner is exclusive. The first point (3,
            // 11) fills x 2 to 4 and y 10 to 12; the block is clamped to the 20x20 image.
            interp.call({TOGGLE_ON_IMAGE, "put", color, "-to", std::max(0, x - 1), std::max(0, y - 1),
                         std::min(20, x + 2), std::min(20, y + 2)});
        }
    }
    // Recorded only after drawing, so a failed drawing leaves the early-return test false and the
    // next call tries again.
    controls_->toggle_on_image = TOGGLE_ON_IMAGE;
    controls_->toggle_off_image = TOGGLE_OFF_IMAGE;
    controls_->toggle_icon_color = color;
}

// The button shows a separate text variable, not the English text. FULL_TEXT_PROPERTY keeps the
// whole translation, the variable may hold a shortened copy, and SOURCE_TEXT_PROPERTY keeps the
// English for retranslation.
tk::Widget CorvantaApp::create_checkbutton(const tk::Widget& parent, std::string_view english, tk::FlagVar& var,
                                           std::function<void()> command, std::string_view name) {
    ensure_toggle_icons();
    auto shown = std::make_shared<tk::TextVar>(interp, "");
    tk::Widget button = tk::ttk_checkbutton(parent, name,
                                            {{"-textvariable", shown->name()},
                                             {"-variable", var.name()},
                                             {"-image", controls_->toggle_off_image},
                                             {"-compound", "left"},
                                             {"-cursor", "hand2"}});
    // An empty command adds no command binding.
    if (command) button.on_command(std::move(command));
    const std::string path = button.path();
    tk::WidgetProperties& props = interp.widgets();
    props.set(path, CHECKBUTTON_TEXT_VAR_PROPERTY, std::any(shown));
    props.set_text(path, SOURCE_TEXT_PROPERTY, std::string(english));
    props.set_text(path, FULL_TEXT_PROPERTY, t(english));

    const std::string key(english);
    const std::string text_var = shown->name();
    // Run on every write to var and once at the end: it retranslates the full text, swaps the
    // toggle image to match the value, and refits at once. var is captured by reference, so it
    // must outlive the button's trace.
    auto update = [this, path, key, text_var, &var] {
        interp.widgets().set_text(path, FULL_TEXT_PROPERTY, t(key));
        // The text is stored before the existence check; a vanished button stops the refit.
        if (!widget_exists(path)) return;
        if (!interp.try_call({path, "configure", "-image",
                              var.get() ? controls_->toggle_on_image : controls_->toggle_off_image}))
            return;
        schedule_checkbutton_overflow_refresh(path, text_var, 0);
    };
    // The watch is a property of the button: it goes when the button is destroyed.
    props.set(path, CHECKBUTTON_TRACE_PROPERTY, std::any(std::make_shared<tk::TraceHandle>(var.trace_write(update))));
    // %X and %Y are screen coordinates, which show_tooltip places the tooltip by.
    button.bind("<Enter>", [this, path](const tk::Words& w) { handle_checkbutton_overflow_tooltip(path, to_int(w.at(0)), to_int(w.at(1))); }, {"%X", "%Y"});
    button.bind("<Motion>", [this, path](const tk::Words& w) { handle_checkbutton_overflow_tooltip(path, to_int(w.at(0)), to_int(w.at(1))); }, {"%X", "%Y"});
    button.bind("<Leave>", [this] { hide_tooltip(); });
    // A size change refits the shown text under the checkbutton key, with the default delay.
    button.bind("<Configure>", [this, path, text_var] { schedule_checkbutton_overflow_refresh(path, text_var); });
    // Filled with the whole translation first, so the button shows text before the first refit has
    // run.
    shown->set(t(english));
    update();
    return button;
}

tk::Widget CorvantaApp::create_slider(const tk::Widget& parent, tk::Variable& var, int lowest, int highest,
                                      std::string_view name) {
    // A color missing from the current theme is taken from the dark palette.
    auto color = [this](const char* key) {
        const auto it = colors.find(key);
        return it == colors.end() ? std::string(palette_for("dark").at(key)) : it->second;
    };
    // An integer slider without its own value display, colored from the theme at creation only.
    return tk::scale(parent, name,
                     {{"-from", lowest},
                      {"-to", highest},
                      {"-orient", "horizontal"},
                      {"-variable", var.name()},
                      {"-showvalue", 0},
                      {"-resolution", 1},
                      {"-highlightthickness", 0},
                      {"-borderwidth", 0},
                      {"-sliderlength", 28},
                      {"-width", 16},
                      {"-background", color("surface")},
                      {"-foreground", color("text")},
                      {"-troughcolor", color("surface_alt")},
                      {"-activebackground", color("accent")}});
}

bool CorvantaApp::widget_exists(const std::string& path) const {
    // An empty path is "not there" without asking the toolkit.
    return !path.empty() && tk::Widget(interp, path).exists();
}

// --- text fitting -----------------------------------------------------------

std::string CorvantaApp::ellipsize_text(std::string_view text, int width, const std::string& font) {
    // Candidates are measured in the given font; a failed measurement counts as width 0.
    return ellipsize_with(text, width, [&](std::string_view candidate) {
        return to_int(try_text(interp, {"font", "measure", font, candidate}));
    });
}

// Accepts a named font known to the toolkit, or a description it can resolve. Otherwise the
// fallback is used, or TkDefaultFont when the fallback is empty too, so an empty or unknown font
// never reaches a measurement.
std::string CorvantaApp::resolve_font(std::string_view font, std::string_view fallback) {
    const std::string value(font);
    if (!value.empty()) {
        const std::vector<std::string> names = interp.call_list({"font", "names"});
        if (std::find(names.begin(), names.end(), value) != names.end()) return value;
        // A description ("{Segoe UI} 10") the toolkit can build a font from.
        if (interp.try_call({"font", "actual", value})) return value;
    }
    return std::string(fallback.empty() ? "TkDefaultFont" : fallback);
}

std::string CorvantaApp::get_style_font(std::string_view style_name, std::string_view fallback) {
    // A style with no -font of its own gives "", which resolves to the fallback.
    return resolve_font(try_text(interp, {"ttk::style", "lookup", style_name, "-font"}), fallback);
}

namespace {

std::string widget_style(tk::Interp& interp, const std::string& path, const char* fallback) {
    // Widgets on the default style report an empty -style, so the class style ("TLabel",
    // "TButton", ...) is looked up instead.
    const std::string style = try_text(interp, {path, "cget", "-style"});
    return style.empty() ? fallback : style;
}

}  // namespace

void CorvantaApp::schedule_label_overflow_refresh(const std::string& path, const std::string& text, int delay_ms) {
    if (!widget_exists(path)) return;
    // The full text is stored at once, not when the refit runs, so the tooltip handler and the
    // <Configure> binding already see the new text.
    interp.widgets().set_text(path, FULL_TEXT_PROPERTY, text);
    // Negative delays are clamped to 0.
    tk::debounce(interp, path, LABEL_REFIT_KEY, std::max(0, delay_ms),
                 [this, path, text] { refresh_label_overflow(path, text); });
}

void CorvantaApp::schedule_button_overflow_refresh(const std::string& path, int delay_ms) {
    if (!widget_exists(path)) return;
    tk::debounce(interp, path, BUTTON_REFIT_KEY, std::max(0, delay_ms), [this, path] { refresh_button_overflow(path); });
}

void CorvantaApp::schedule_checkbutton_overflow_refresh(const std::string& path, const std::string& text_var,
                                                        int delay_ms) {
    if (!widget_exists(path)) return;
    tk::debounce(interp, path, CHECKBUTTON_REFIT_KEY, std::max(0, delay_ms),
                 [this, path, text_var] { refresh_checkbutton_overflow(path, text_var); });
}

void CorvantaApp::refresh_label_overflow(const std::string& path, const std::string& text) {
    if (!widget_exists(path)) return;
    const int width = width_of(interp, path);
    std::string shown = text;
    // A widget not yet laid out reports width 1 or 0; it keeps its whole text until a real width
    // arrives.
    if (width > 1) {
        std::string font = try_text(interp, {path, "cget", "-font"});
        // A font set on the label itself wins over the style's font.
        font = font.empty() ? get_style_font(widget_style(interp, path, "TLabel")) : resolve_font(font);
        // Four pixels are kept free, but the budget never drops below 40: width 30 measures to 40,
        // width 200 to 196.
        shown = ellipsize_text(text, std::max(40, width - 4), font);
    }
    interp.try_call({path, "configure", "-text", shown});
    // Stored again after configuring, so the tooltip compares the shown text with this full text.
    interp.widgets().set_text(path, FULL_TEXT_PROPERTY, text);
}

void CorvantaApp::refresh_button_overflow(const std::string& path) {
    if (!widget_exists(path)) return;
    tk::WidgetProperties& props = interp.widgets();
    // A button with an explicit tooltip is never shortened.
    if (props.find(path, EXPLICIT_TOOLTIP_PROPERTY) != nullptr) return;
    std::string full = props.text(path, FULL_TEXT_PROPERTY);
    // The first refit of a button with no stored full text takes its current label as the full
    // text, once; a button without text is left alone.
    if (full.empty()) {
        full = try_text(interp, {path, "cget", "-text"});
        if (full.empty()) return;
        props.set_text(path, FULL_TEXT_PROPERTY, full);
    }
    const int width = width_of(interp, path);
    std::string shown = full;
    if (width > 1) {
        // 22 pixels are kept for the button's padding, with at least 28 for the text: width 100
        // gives 78.
        shown = ellipsize_text(full, std::max(28, width - 22), get_style_font(widget_style(interp, path, "TButton")));
    }
    interp.try_call({path, "configure", "-text", shown});
    // Only a shortened text needs the container watched, since only then does the button ask for
    // less room than its whole text.
    if (shown != full) watch_room_of_shortened_button(path);
}

void CorvantaApp::watch_room_of_shortened_button(const std::string& path) {
    // A shortened text asks for less room, so a button its container does not
    // stretch never grows again by itself: when the container grows, the
    // button gets its whole text back, and its own size change shortens it
    // again where that is still too long.
    tk::WidgetProperties& props = interp.widgets();
    // A button whose parent cannot be found is not watched.
    const tk::Widget parent = tk::attempt([&] { return tk::Widget(interp, path).parent(); }).value_or(tk::Widget());
    if (!parent) return;
    const std::string master = parent.path();
    // Records the container width at this shortening; the binding compares later widths with it. A
    // failed query records "", which turns the check off.
    props.set_text(path, SHORTENED_IN_WIDTH_PROPERTY,
                   tk::attempt([&] { return std::to_string(parent.width()); }).value_or(""));
    if (!props.text(path, ROOM_WATCH_PROPERTY).empty()) return;
    props.set_text(path, ROOM_WATCH_PROPERTY, "1");
    // Bound on the container path, once per button, through the room-watch property.
    tk::bind(
        interp, master, "<Configure>",
        [this, path, master](const tk::Words& words) {
            // The binding can also fire with another widget in %W; only the container's own size
            // change counts.
            if (words.empty() || words[0] != master || !widget_exists(path)) return;
            tk::WidgetProperties& props = interp.widgets();
            const std::string before = props.text(path, SHORTENED_IN_WIDTH_PROPERTY);
            // Only growth past the recorded width restores the text: shortened at 300, a resize to
            // 280 or 300 does nothing, one to 320 does.
            if (before.empty() || to_int(words.at(1)) <= to_int(before)) return;
            // Cleared so the next growth does nothing until the button has been shortened again
            // and a new width recorded.
            props.set_text(path, SHORTENED_IN_WIDTH_PROPERTY, "");
            // The whole text goes back; the button's own resize then refits it through the TButton
            // <Configure> class binding where it is still too long.
            interp.try_call({path, "configure", "-text", props.text(path, FULL_TEXT_PROPERTY)});
        },
        {"%W", "%w"});
}

void CorvantaApp::refresh_checkbutton_overflow(const std::string& path, const std::string& text_var) {
    if (!widget_exists(path)) return;
    const std::string full = interp.widgets().text(path, FULL_TEXT_PROPERTY);
    std::string shown = full;
    const int width = width_of(interp, path);
    // 54 pixels are kept for the indicator and the toggle image, with at least 40 for the text. An
    // empty full text leaves the variable empty.
    if (!full.empty() && width > 1) {
        shown = ellipsize_text(full, std::max(40, width - 54),
                               get_style_font(widget_style(interp, path, "TCheckbutton")));
    }
    // Written through the variable, not -text, because the button shows its -textvariable.
    interp.try_call({"set", text_var, shown});
}

void CorvantaApp::handle_button_overflow_configure(const std::string& path) {
    // The binding is on the TButton class; a path that is gone reports "" and is skipped.
    if (class_of(interp, path) != "TButton") return;
    schedule_button_overflow_refresh(path);
}

void CorvantaApp::wire_label_overflow(const tk::Widget& label, std::string_view english) {
    const std::string path = label.path();
    const std::string translated = t(english);
    // The label shows the whole translation first; the immediate refit below shortens it once it
    // has a width.
    label.configure({{"-text", translated}});
    interp.widgets().set_text(path, SOURCE_TEXT_PROPERTY, std::string(english));
    interp.widgets().set_text(path, FULL_TEXT_PROPERTY, translated);
    auto hover = [this, path](const tk::Words& w) { handle_label_overflow_tooltip(path, to_int(w.at(0)), to_int(w.at(1))); };
    label.bind("<Enter>", hover, {"%X", "%Y"});
    label.bind("<Motion>", hover, {"%X", "%Y"});
    label.bind("<Leave>", [this] { hide_tooltip(); });
    // The full text is read when the size changes: a later translation walk may have changed it.
    label.bind("<Configure>", [this, path] {
        schedule_label_overflow_refresh(path, interp.widgets().text(path, FULL_TEXT_PROPERTY));
    });
    schedule_label_overflow_refresh(path, translated, 0);
}

// --- tooltip ----------------------------------------------------------------

void CorvantaApp::install_tooltip_bindings() {
    // Turns the %W %X %Y words into a path and two integer screen coordinates for the handler.
    auto at_pointer = [](auto handler) {
        return [handler](const tk::Words& w) { handler(w.at(0), to_int(w.at(1)), to_int(w.at(2))); };
    };
    const std::vector<std::string> fields = {"%W", "%X", "%Y"};
    auto combobox = at_pointer([this](const std::string& w, int x, int y) { handle_combobox_overflow_tooltip(w, x, y); });
    auto button = at_pointer([this](const std::string& w, int x, int y) { handle_button_overflow_tooltip(w, x, y); });
    for (const char* event : {"<Enter>", "<Motion>"}) {
        // Class bindings reach every combobox and button, including those built later, and are
        // registered in app_scope, which owns them.
        app_scope.bind("TCombobox", event, combobox, fields);
        app_scope.bind("TButton", event, button, fields);
    }
    app_scope.bind("TCombobox", "<Leave>", [this] { hide_tooltip(); });
    app_scope.bind("TButton", "<Leave>", [this] { hide_tooltip(); });
    app_scope.bind("TButton", "<Configure>", [this](const tk::Words& w) { handle_button_overflow_configure(w.at(0)); },
                   {"%W"});
    // Losing focus hides the tooltip, so it is not left above another application.
    app_scope.bind(root, "<FocusOut>", [this] { hide_tooltip(); });
}

void CorvantaApp::show_tooltip(const std::string& text, int x_root, int y_root) {
    // An empty text only hides the tooltip.
    if (text.empty()) {
        hide_tooltip();
        return;
    }
    // A tooltip window destroyed elsewhere is forgotten and built again below.
    if (controls_->tooltip_window && !controls_->tooltip_window.exists()) {
        controls_->tooltip_window = {};
        controls_->tooltip_label = {};
    }
    try {
        if (!controls_->tooltip_window) {
            // One toplevel for the whole app: withdrawn until placed, and without window-manager
            // decorations.
            controls_->tooltip_window = tk::toplevel(tk::Widget(interp, root), "corvanta_tooltip");
            tk::wm::withdraw(controls_->tooltip_window);
            tk::wm::overrideredirect(controls_->tooltip_window, true);
            controls_->tooltip_label = tk::label(controls_->tooltip_window, "text",
                                       {{"-justify", "left"},
                                        {"-background", theme_color("surface_alt")},
                                        {"-foreground", theme_color("accent_glow")},
                                        {"-relief", "solid"},
                                        {"-borderwidth", 1},
                                        {"-padx", 8},
                                        {"-pady", 4},
                                        {"-font", "{Segoe UI} 9"}});
            controls_->tooltip_label.pack();
        }
        controls_->tooltip_label.configure({{"-text", text}});
        // 12 px right of and below the pointer; moved left, or above the
        // pointer, where the screen ends first: never over the pointer.
        // The label asks for its size as soon as its text is set; the window
        // holds nothing else.
        const tk::Widget screen(interp, root);
        // A failed query counts as 0, which turns the matching edge check off.
        const int width = tk::attempt([&] { return controls_->tooltip_label.reqwidth(); }).value_or(0);
        const int height = tk::attempt([&] { return controls_->tooltip_label.reqheight(); }).value_or(0);
        const int screen_width = tk::attempt([&] { return screen.screenwidth(); }).value_or(0);
        const int screen_height = tk::attempt([&] { return screen.screenheight(); }).value_or(0);
        int x = x_root + 12;
        int y = y_root + 12;
        // Example: pointer at x 1900 on a 1920-pixel screen with a 150-pixel tooltip gives x 1912;
        // 1912 + 150 passes 1920, so x becomes 1770.
        if (screen_width > 0 && x + width > screen_width) x = std::max(0, screen_width - width);
        // Example: pointer at y 1050 on a 1080-pixel screen with a 30-pixel tooltip gives y 1062;
        // 1092 passes 1080, so the tooltip goes above, at 1050 - 12 - 30 = 1008.
        if (screen_height > 0 && y + height > screen_height) y = std::max(0, y_root - 12 - height);
        tk::wm::set_geometry(controls_->tooltip_window, "+" + std::to_string(x) + "+" + std::to_string(y));
        tk::wm::deiconify(controls_->tooltip_window);
        // Raised so it is drawn above the window under the pointer.
        interp.call({"raise", controls_->tooltip_window.path()});
    } catch (const tk::TclError&) {
        // Any toolkit error forgets both handles, so the next call starts from scratch.
        controls_->tooltip_window = {};
        controls_->tooltip_label = {};
    }
}

void CorvantaApp::hide_tooltip() {
    // Nothing to do before the first tooltip is shown.
    if (!controls_->tooltip_window) return;
    // A window that is gone, or that cannot be withdrawn, is forgotten instead of hidden.
    if (!controls_->tooltip_window.exists() ||
        !tk::attempt([&] { tk::wm::withdraw(controls_->tooltip_window); })) {
        controls_->tooltip_window = {};
        controls_->tooltip_label = {};
    }
}

void CorvantaApp::drop_tooltip() {
    hide_tooltip();
    // The label is the window's child and goes with it; both handles are cleared so show_tooltip
    // builds a new pair.
    controls_->tooltip_window.destroy();
    controls_->tooltip_window = {};
    controls_->tooltip_label = {};
}

const tk::Widget& CorvantaApp::tooltip_window() const { return controls_->tooltip_window; }

const tk::Widget& CorvantaApp::tooltip_label() const { return controls_->tooltip_label; }

const std::string& CorvantaApp::toggle_image(bool on) const {
    // Empty until ensure_toggle_icons has run.
    return on ? controls_->toggle_on_image : controls_->toggle_off_image;
}

void CorvantaApp::set_treeview_heading_text(const std::string& table, const std::string& column,
                                            const std::string& text) {
    // Kept apart from the heading itself, which may show a shortened copy; heading refits and the
    // heading tooltip read it first.
    controls_->treeview_heading_full_text[table][column] = text;
}

void CorvantaApp::forget_treeview_fits() {
    // Without recorded widths the next heading refresh counts every table as changed and refits it
    // in full. The stored idle timers are dropped too.
    controls_->treeview_heading_full_text.clear();
    controls_->treeview_last_display_width.clear();
    controls_->treeview_last_column_widths.clear();
    controls_->treeview_layout_refits.clear();
}

void CorvantaApp::attach_tooltip(const tk::Widget& widget, const std::string& text) {
    // Marks the widget so the button overflow logic stands aside for it.
    interp.widgets().set(widget.path(), EXPLICIT_TOOLTIP_PROPERTY, std::any(true));
    auto show = [this, text](const tk::Words& w) { show_tooltip(text, to_int(w.at(0)), to_int(w.at(1))); };
    // BindMode::replace drops earlier <Enter>, <Motion> and <Leave> bindings on the widget, such
    // as those wire_label_overflow adds, so only this fixed text is shown. TButton and TCombobox
    // class bindings still fire.
    widget.bind("<Enter>", show, {"%X", "%Y"}, tk::BindMode::replace);
    widget.bind("<Motion>", show, {"%X", "%Y"}, tk::BindMode::replace);
    widget.bind("<Leave>", [this] { hide_tooltip(); }, {}, tk::BindMode::replace);
}

void CorvantaApp::invoke_with_tooltip_hidden(const std::function<void()>& callback) {
    // The tooltip is hidden before the callback runs; an empty callback only hides it.
    hide_tooltip();
    if (callback) callback();
}

std::function<void()> CorvantaApp::with_tooltip_hidden(std::function<void()> callback) {
    // The callback is moved into the closure; each call hides the tooltip and then runs it.
    return [this, callback = std::move(callback)] { invoke_with_tooltip_hidden(callback); };
}

void CorvantaApp::handle_label_overflow_tooltip(const std::string& path, int x_root, int y_root) {
    if (class_of(interp, path) != "TLabel") return;
    const std::string full = interp.widgets().text(path, FULL_TEXT_PROPERTY);
    // The tooltip appears only while the label shows something other than its full text, that is,
    // a shortened copy.
    if (!full.empty() && try_text(interp, {path, "cget", "-text"}) != full) {
        show_tooltip(full, x_root, y_root);
    } else {
        hide_tooltip();
    }
}

void CorvantaApp::handle_button_overflow_tooltip(const std::string& path, int x_root, int y_root) {
    if (class_of(interp, path) != "TButton") return;
    if (interp.widgets().find(path, EXPLICIT_TOOLTIP_PROPERTY) != nullptr) return;
    const std::string full = interp.widgets().text(path, FULL_TEXT_PROPERTY);
    // Unlike the label handler, a button with no stored full text leaves the tooltip as it is.
    if (full.empty()) return;
    if (try_text(interp, {path, "cget", "-text"}) != full) {
        show_tooltip(full, x_root, y_root);
    } else {
        hide_tooltip();
    }
}

void CorvantaApp::handle_checkbutton_overflow_tooltip(const std::string& path, int x_root, int y_root) {
    if (class_of(interp, path) != "TCheckbutton") return;
    const std::string full = interp.widgets().text(path, FULL_TEXT_PROPERTY);
    if (full.empty()) {
        hide_tooltip();
        return;
    }
    const int width = width_of(interp, path);
    const std::string font = get_style_font(widget_style(interp, path, "TCheckbutton"));
    const int needed = to_int(try_text(interp, {"font", "measure", font, full}));
    const std::string text_var = try_text(interp, {path, "cget", "-textvariable"});
    const std::string shown = text_var.empty() ? std::string() : try_text(interp, {"set", text_var});
    // Both must hold: the full text measures wider than the budget refresh_checkbutton_overflow
    // uses, and the variable holds something else. Width 200 gives a budget of 146, so a text
    // measuring 180 that shows shortened gets the tooltip.
    if (needed > std::max(40, width - 54) && shown != full) {
        show_tooltip(full, x_root, y_root);
    } else {
        hide_tooltip();
    }
}

void CorvantaApp::handle_combobox_overflow_tooltip(const std::string& path, int x_root, int y_root) {
    if (class_of(interp, path) != "TCombobox") return;
    // Comboboxes are not shortened; the tooltip shows the current value when it measures wider
    // than the field.
    const std::string text = try_text(interp, {path, "get"});
    if (text.empty()) {
        hide_tooltip();
        return;
    }
    std::string font = try_text(interp, {path, "cget", "-font"});
    font = font.empty() ? get_style_font(widget_style(interp, path, "TCombobox")) : resolve_font(font);
    const int width = width_of(interp, path);
    // 42 pixels are kept for the arrow and padding, at least 32 for the text: width 150 allows
    // 108.
    if (to_int(try_text(interp, {"font", "measure", font, text})) > std::max(32, width - 42)) {
        show_tooltip(text, x_root, y_root);
    } else {
        hide_tooltip();
    }
}

// --- tables -----------------------------------------------------------------

namespace {

std::vector<std::string> table_columns(tk::Interp& interp, const std::string& table) {
    try {
        // Column ids from -columns, or empty when the table cannot be queried.
        return tk::Obj(interp.call_obj({table, "cget", "-columns"})).elements();
    } catch (const tk::TclError&) {
        return {};
    }
}

std::vector<std::string> row_values(tk::Interp& interp, const std::string& table, const std::string& row) {
    try {
        // The row's values as shown, or empty for a row that does not exist.
        return interp.call_obj({table, "item", row, "-values"}).elements();
    } catch (const tk::TclError&) {
        return {};
    }
}

}  // namespace

bool CorvantaApp::refresh_treeview_headings(const std::string& table) {
    if (!widget_exists(table)) return false;
    const std::vector<std::string> columns = table_columns(interp, table);
    const int table_width = width_of(interp, table);
    std::vector<int> widths;
    for (const std::string& column : columns)
        widths.push_back(to_int(try_text(interp, {table, "column", column, "-width"})));
    const auto last_width = controls_->treeview_last_display_width.find(table);
    const auto last_columns = controls_->treeview_last_column_widths.find(table);
    // No record, a new table width or any changed column width counts as a change; the first call
    // for a table always does.
    const bool changed =
        last_width == controls_->treeview_last_display_width.end() || last_width->second != table_width ||
        last_columns == controls_->treeview_last_column_widths.end() || last_columns->second != widths;
    // Recorded even without a change, so the next call compares with the widths now shown.
    controls_->treeview_last_display_width[table] = table_width;
    controls_->treeview_last_column_widths[table] = widths;
    if (!changed) return false;
    const std::string font = get_style_font("Treeview");
    // operator[] adds an empty entry for a table that has none, so headings then fall back to
    // their current text.
    const auto& headings = controls_->treeview_heading_full_text[table];
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto known = headings.find(columns[i]);
        // Without a stored full text the current heading is used, and the column id when that is
        // empty.
        std::string full = known != headings.end() ? known->second : try_text(interp, {table, "heading", columns[i], "-text"});
        if (full.empty()) full = columns[i];
        // 16 pixels are kept for padding, at least 24 for the text: a 120-pixel column allows 104.
        interp.try_call({table, "heading", columns[i], "-text", ellipsize_text(full, std::max(24, widths[i] - 16), font)});
    }
    return true;
}

void CorvantaApp::shorten_treeview_rows(const std::string& table, const FullTextMap& full_values,
                                        const std::vector<std::string>& rows) {
    const std::vector<std::string> columns = table_columns(interp, table);
    std::vector<int> widths;
    for (const std::string& column : columns)
        widths.push_back(to_int(try_text(interp, {table, "column", column, "-width"})));
    const std::string font = get_style_font("Treeview");
    for (const std::string& row : rows) {
        const auto found = full_values.find(row);
        // Rows missing from full_values are shortened from their current values, which may already
        // be shortened.
        const std::vector<std::string> texts = found != full_values.end() ? found->second : row_values(interp, table, row);
        std::vector<std::string> shown;
        shown.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // A row with fewer values than columns gets empty cells: with three columns and two
            // texts the third shows "".
            const std::string cell = i < texts.size() ? texts[i] : std::string();
            // 12 pixels are kept for padding, at least 20 for the text: a 100-pixel column allows
            // 88.
            shown.push_back(ellipsize_text(cell, std::max(20, widths[i] - 12), font));
        }
        interp.try_call({table, "item", row, "-values", shown});
    }
}

void CorvantaApp::refresh_treeview_display(const std::string& table, const FullTextMap& full_values,
                                           const std::string& new_row) {
    if (!widget_exists(table)) return;
    const bool changed = refresh_treeview_headings(table);
    // A new row in a table whose widths did not change needs only that row shortened.
    if (!changed && !new_row.empty()) {
        // Same widths as last time: the other rows are shortened already.
        shorten_treeview_rows(table, full_values, {new_row});
        refit_treeview_after_layout(table, full_values);
        return;
    }
    try {
        // Only the table's top-level items are shortened; an error leaves the rows as they are.
        shorten_treeview_rows(table, full_values, interp.call_obj({table, "children", ""}).elements());
    } catch (const tk::TclError&) {
    }
    refit_treeview_after_layout(table, full_values);
}

void CorvantaApp::refit_treeview_after_layout(const std::string& table, const FullTextMap& full_values) {
    // The table lays its columns out when it is next drawn, and a stretching
    // column may end up narrower than it was asked to be; the cells are
    // shortened again to the widths it really shows, once that has happened.
    controls_->treeview_layout_refits[table] = tk::after_idle(interp, [this, table, values = &full_values] {
        // Refits only when the laid-out widths differ from those recorded by the last heading
        // refresh.
        if (!widget_exists(table) || !refresh_treeview_headings(table)) return;
        try {
            shorten_treeview_rows(table, *values, interp.call_obj({table, "children", ""}).elements());
        } catch (const tk::TclError&) {
        }
    });
}

void CorvantaApp::autosize_treeview_columns(const std::string& table, const FullTextMap& full_values,
                                            const std::map<std::string, int>& caps,
                                            const std::optional<std::vector<std::string>>& only_rows) {
    if (!widget_exists(table)) return;
    const std::vector<std::string> columns = table_columns(interp, table);
    const std::string font = get_style_font("Treeview");
    auto measure = [&](const std::string& text) { return to_int(try_text(interp, {"font", "measure", font, text})); };
    std::vector<std::string> rows;
    // only_rows limits which rows are measured; without it, all top-level items are.
    if (only_rows) {
        rows = *only_rows;
    } else {
        try {
            rows = interp.call_obj({table, "children", ""}).elements();
        } catch (const tk::TclError&) {
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& column = columns[i];
        std::string heading = try_text(interp, {table, "heading", column, "-text"});
        if (heading.empty()) heading = column;
        // The heading needs 24 pixels beyond its text, each cell 18.
        int needed = measure(heading) + 24;
        for (const std::string& row : rows) {
            const auto found = full_values.find(row);
            const std::vector<std::string> texts = found != full_values.end() ? found->second : row_values(interp, table, row);
            needed = std::max(needed, measure(i < texts.size() ? texts[i] : std::string()) + 18);
        }
        const std::string min_text = try_text(interp, {table, "column", column, "-minwidth"});
        const int minimum = min_text.empty() ? 20 : to_int(min_text, 20);
        const std::string width_text = try_text(interp, {table, "column", column, "-width"});
        const int current = width_text.empty() ? minimum : to_int(width_text, minimum);
        // A column never narrows here unless a cap applies. Example: heading 50 needs 74, a cell
        // of 120 needs 138, current 100 and minimum 20 give 138, and a cap of 130 gives 130.
        int target = std::max({minimum, current, needed});
        if (const auto cap = caps.find(column); cap != caps.end()) target = std::min(target, cap->second);
        interp.try_call({table, "column", column, "-width", target});
    }
}

void CorvantaApp::fit_treeview_columns_to_width(const std::string& table) {
    // The toolkit squeezes stretchable columns only when the table itself
    // changes size: columns widened while the size stays (rows filled in after
    // a theme rebuild) would reach past the table's right edge. They give way
    // here, never below their minimum; the display refresh then shortens what
    // no longer fits, with the full text in the tooltip.
    const int width = to_int(try_text(interp, {"winfo", "width", table}), 0);
    // A table not yet laid out (width 1 or 0) is left alone.
    if (width <= 1) return;
    const std::vector<std::string> columns = table_columns(interp, table);
    std::vector<int> widths, minimums;
    int total = 0;
    for (const std::string& column : columns) {
        widths.push_back(to_int(try_text(interp, {table, "column", column, "-width"}), 0));
        // A column whose minimum cannot be read counts 20.
        minimums.push_back(to_int(try_text(interp, {table, "column", column, "-minwidth"}), 20));
        total += widths.back();
    }
    // The stretchable columns give first, then the others, each in proportion
    // to what it has above its minimum.
    int excess = total - width;
    for (const bool stretchable : {true, false}) {
        if (excess <= 0) return;
        std::vector<int> slack(columns.size(), 0);
        int all_slack = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Checks the column's -stretch option against "1"; columns outside this pass keep
            // slack 0.
            if ((try_text(interp, {table, "column", columns[i], "-stretch"}) == "1") != stretchable) continue;
            slack[i] = std::max(0, widths[i] - minimums[i]);
            all_slack += slack[i];
        }
        // No give in this pass: the non-stretchable columns are tried next.
        if (all_slack == 0) continue;
        const int taken = std::min(excess, all_slack);
        int left = taken;
        // Walks from the last column to the first, rounding each share up, so columns on the right
        // give their rounded-up share first. Example: table 300, widths 200 and 150, minimums 50,
        // excess 50, slack 150 and 100: the second gives 20 (130), the first 30 (170), total 300.
        for (std::size_t i = columns.size(); i-- > 0 && left > 0;) {
            if (slack[i] == 0) continue;
            const long long share = static_cast<long long>(taken) * slack[i];
            // No column gives more than its share, its slack or what is still left to take.
            const int give = std::min({left, slack[i], static_cast<int>((share + all_slack - 1) / all_slack)});
            widths[i] -= give;
            interp.try_call({table, "column", columns[i], "-width", widths[i]});
            left -= give;
        }
        // What was given comes off the excess; the rest is asked of the non-stretchable columns.
        excess -= taken - left;
    }
}

void CorvantaApp::bind_treeview_shortening(const tk::Widget& table, const FullTextMap& full_values,
                                           tk::Timer& refit_idle, std::function<void()> refit) {
    for (const char* event : {"<ButtonRelease-1>", "<Configure>"}) {
        // A drag on a column edge ends with a button release, and a resize with <Configure>; both
        // run refit when the table is idle. refit_idle is captured by reference and must outlive
        // the bindings.
        table.bind(event, [this, &refit_idle, refit] { refit_idle = tk::after_idle(interp, refit); });
    }
    table.bind("<Motion>",
               [this, path = table.path(), &full_values](const tk::Words& w) {
                   // The words are parsed with std::stoi here, not to_int. full_values is captured
                   // by reference, so it must outlive the binding.
                   handle_treeview_motion(path, full_values, std::stoi(w.at(0)), std::stoi(w.at(1)),
                                          std::stoi(w.at(2)), std::stoi(w.at(3)));
               },
               {"%x", "%y", "%X", "%Y"});
    table.bind("<Leave>", [this] { hide_tooltip(); });
}

void CorvantaApp::handle_treeview_motion(const std::string& table, const FullTextMap& full_values, int x, int y,
                                         int x_root, int y_root) {
    if (!widget_exists(table)) return;
    const std::vector<std::string> columns = table_columns(interp, table);
    const std::string region = try_text(interp, {table, "identify", "region", x, y});
    // Ids look like "#2"; anything else gives -1.
    const int number = column_number(try_text(interp, {table, "identify", "column", x, y}));
    if (region == "heading") {
        // Column numbers are 1-based into -columns; #0, the tree column, has no heading entry
        // here.
        if (number < 1 || number > static_cast<int>(columns.size())) return hide_tooltip();
        const std::string& column = columns[static_cast<std::size_t>(number - 1)];
        const std::string shown = try_text(interp, {table, "heading", column, "-text"});
        const auto& headings = controls_->treeview_heading_full_text[table];
        const auto known = headings.find(column);
        // The stored full heading is preferred, then the shown text, then the column id.
        std::string full = known != headings.end() ? known->second : shown;
        if (full.empty()) full = column;
        return shown != full ? show_tooltip(full, x_root, y_root) : hide_tooltip();
    }
    if (region == "cell" || region == "tree") {
        const std::string row = try_text(interp, {table, "identify", "row", x, y});
        // The tree column (#0) and a position with no row hide the tooltip.
        if (row.empty() || number < 1) return hide_tooltip();
        const std::vector<std::string> shown = row_values(interp, table, row);
        const auto found = full_values.find(row);
        // A row missing from full_values compares its shown values with themselves, so it never
        // shows a tooltip.
        const std::vector<std::string>& full = found != full_values.end() ? found->second : shown;
        const auto index = static_cast<std::size_t>(number - 1);
        // A column beyond either list, as in a short row, hides the tooltip.
        if (index >= shown.size() || index >= full.size()) return hide_tooltip();
        return shown[index] != full[index] ? show_tooltip(full[index], x_root, y_root) : hide_tooltip();
    }
    // Separators, empty space and other regions hide the tooltip.
    hide_tooltip();
}

}  // namespace corvanta
