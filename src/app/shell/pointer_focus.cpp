// Application-wide pointer behaviour: a left click outside fields, lists and
// tables takes the focus away from them; the wheel scrolls the nearest area
// that overflows (lists, tables and text boxes of the main window pass it to
// the page); comboboxes never change their value by the wheel and have their
// drop-down list themed; a control reached with Tab is scrolled into view.
#include <algorithm>
#include <optional>
#include <set>

#include "app/corvanta_app.hpp"
#include "app/shell/pointer_section.hpp"
#include "app/window/layout_rules.hpp"
#include "app/window/main_layout.hpp"
#include "app/window/queue_panel.hpp"
#include "app/window/window_support.hpp"
#include "tk/wm.hpp"

namespace corvanta {

namespace {

// These classes are the ones find_scrollable_parent stops at. Canvas is included, so a scrolled
// page's canvas can take the wheel.
const std::set<std::string> SCROLLABLE_CLASSES = {"Canvas", "Listbox", "Text", "Treeview"};
// A click released on one of these classes leaves the keyboard focus where it is. Any other click
// moves the focus to its toplevel.
const std::set<std::string> FOCUS_KEEPING_CLASSES = {"Text",    "Entry",     "TEntry",   "Scale",
                                                     "Listbox", "Treeview", "Scrollbar", "TCombobox"};

// "yview" replies with the first and last visible fractions, and a 0.001 tolerance absorbs
// rounding. "0.0 1.0" counts as everything shown, while "0.25 0.6" does not. A short or unparsable
// reply counts as everything shown, so nothing is scrolled.
bool shows_everything(const std::vector<std::string>& view) {
    if (view.size() < 2) return true;
    try {
        return std::stod(view[0]) <= 0.001 && std::stod(view[1]) >= 0.999;
    } catch (const std::exception&) {
        return true;
    }
}

// A widget the program made itself (the toolkit builds the combobox drop-downs).
bool own_widget(tk::Interp& interp, const std::string& widget) {
    // An empty name or a toolkit-built drop-down list is not treated as the program's own widget.
    if (widget.empty() || widget.find(".popdown") != std::string::npos) return false;
    return tk::Widget(interp, widget).exists();
}

// Room kept between a control brought into view and the edge of its page.
constexpr int VIEW_MARGIN = 12;

// The view start (a fraction for "xview/yview moveto") that shows the span
// [low, high) of a canvas whose visible window is `visible` pixels long and
// whose content runs over [region_low, region_high); nothing when it is shown.
std::optional<double> view_start_showing(double low, double high, double view_low, int visible, double region_low,
                                         double region_high) {
    // Content that fits its window, or an empty region, needs no scrolling.
    const double total = region_high - region_low;
    if (total <= visible || total <= 0) return std::nullopt;
    const double length = high - low;
    // The margin only where the whole control still fits beside it.
    const double margin = std::min<double>(VIEW_MARGIN, std::max(0.0, visible - length));
    double top = view_low;
    if (low < view_low) {
        // A control above the view is placed margin pixels below the new top edge.
        top = low - margin;
    } else if (high > view_low + visible) {
        // A control longer than the page shows its start.
        top = length > visible ? low : high + margin - visible;
    } else {
        // A control that is already fully visible leaves the view as it is.
        return std::nullopt;
    }
    // Worked example: a region of 0..1000, visible 300, view_low 200 and a control at 560..600
    // gives top = 600 + 12 - 300 = 312. That yields a start of 0.312, and the result is clamped to
    // 0..1.
    return std::clamp((top - region_low) / total, 0.0, 1.0);
}

}  // namespace

void CorvantaApp::scroll_into_view(const std::string& widget) {
    if (!own_widget(interp, widget)) return;
    try {
        // Innermost page first: an outer page then sees where the control ended up.
        const tk::Widget control(interp, widget);
        // The walk stops at the root "." or at a widget without a parent. Only children embedded
        // as canvas windows scroll their canvas.
        for (tk::Widget child = control; child.path() != ".";) {
            const tk::Widget parent = child.parent();
            if (!parent) break;
            if (parent.winfo_class() == "Canvas" && child.manager() == "canvas") {
                // The scroll region is "x1 y1 x2 y2": vertical uses entries 1 and 3, horizontal
                // uses 0 and 2. Any other count, such as an unset region, is skipped.
                const std::vector<std::string> region = interp.call_list({parent.path(), "cget", "-scrollregion"});
                if (region.size() == 4) {
                    for (const bool vertical : {true, false}) {
                        // The screen offset says where the control sits in the visible window.
                        // Adding "canvasy 0", the content coordinate at the window's top, turns it
                        // into a content coordinate.
                        const int offset =
                            vertical ? control.rooty() - parent.rooty() : control.rootx() - parent.rootx();
                        const int length = vertical ? control.height() : control.width();
                        const int visible = vertical ? parent.height() : parent.width();
                        const std::string to_canvas = vertical ? "canvasy" : "canvasx";
                        const double view_low = std::stod(parent.call({to_canvas, 0}));
                        const double low = view_low + offset;
                        const auto start = view_start_showing(low, low + length, view_low, visible,
                                                              std::stod(region[vertical ? 1 : 0]),
                                                              std::stod(region[vertical ? 3 : 2]));
                        if (start) parent.call({vertical ? "yview" : "xview", "moveto", *start});
                    }
                }
            }
            child = parent;
        }
    } catch (const std::exception&) {
        // A page that went away meanwhile keeps its view.
    }
}

void CorvantaApp::install_pointer_bindings() {
    // Tab and Shift-Tab announce the control they reach.
    app_scope.bind("all", "<<TraverseIn>>", [this](const tk::Words& w) { scroll_into_view(w.at(0)); }, {"%W"});
    app_scope.bind("all", "<ButtonRelease-1>", [this](const tk::Words& w) { handle_global_focus_release(w.at(0)); },
                   {"%W"});
    // <MouseWheel> carries a signed delta in %D, while X11 sends Button-4 and Button-5 for up and
    // down with no delta.
    const std::pair<const char*, const char*> wheel_events[] = {
        {"<MouseWheel>", "delta"}, {"<Button-4>", "up"}, {"<Button-5>", "down"}};
    for (const auto& [event, kind] : wheel_events) {
        const std::string k = kind;
        app_scope.bind("all", event, [this, k](const tk::Words& w) {
            // The "all" binding stops the chain only when something scrolled, so other handlers
            // still see an unused wheel turn.
            return handle_global_mouse_wheel({k, w.at(0), w.at(1)}) ? tk::Reply::break_chain() : tk::Reply{};
        }, {"%W", "%D"});
        // These replace the toolkit's own wheel bindings and always stop the chain. With the usual
        // tag order (widget, class, toplevel, all), the "all" binding then does not handle the
        // same turn a second time.
        for (const char* tag : {"Treeview", "Listbox", "Text"}) {
            app_scope.bind(tag, event, [this, k](const tk::Words& w) {
                handle_global_mouse_wheel({k, w.at(0), w.at(1)});
                return tk::Reply::break_chain();
            }, {"%W", "%D"}, tk::BindMode::replace);
        }
        app_scope.bind("TCombobox", event, [this, k](const tk::Words& w) {
            block_combobox_mouse_wheel({k, w.at(0), w.at(1)});
            return tk::Reply::break_chain();
        }, {"%W", "%D"}, tk::BindMode::replace);
    }
    // Styling repeats at idle and after 30 ms. Repeats are harmless because configure sets the
    // same options, and styled_popdown_lists keeps the list bindings from being added twice.
    app_scope.bind("TCombobox", "<Map>", [this](const tk::Words& w) {
        const std::string cb = w.at(0);
        app_scope.after_idle([this, cb] { style_combobox_popdown(cb); });
        app_scope.after(30, [this, cb] { style_combobox_popdown(cb); });
    }, {"%W"});
    for (const char* event : {"<ButtonPress-1>", "<KeyPress-Down>"}) {
        app_scope.bind("TCombobox", event, [this](const tk::Words& w) { prepare_combobox_popdown(w.at(0)); }, {"%W"});
    }
    // Deferred to idle, so the highlight is cleared and the cursor moved to the end after the
    // toolkit's own handling of the event.
    for (const char* event : {"<<ComboboxSelected>>", "<FocusOut>"}) {
        app_scope.bind("TCombobox", event, [this](const tk::Words& w) {
            const std::string cb = w.at(0);
            app_scope.after_idle([this, cb] {
                interp.try_call({cb, "selection", "clear"});
                interp.try_call({cb, "icursor", "end"});
            });
        }, {"%W"});
    }
}

void CorvantaApp::handle_global_focus_release(const std::string& widget) {
    if (!own_widget(interp, widget)) return;
    const tk::Widget pressed(interp, widget);
    const std::string cls = tk::attempt([&] { return pressed.winfo_class(); }).value_or("");
    // Any click outside a menu closes open context menus, the queue panel's included.
    if (cls != "Menu") {
        if (queue_panel) queue_panel->hide_context_menu();
        hide_context_menus();
    }
    if (FOCUS_KEEPING_CLASSES.count(cls) != 0) return;
    try {
        const std::string focused = interp.call({"focus"});
        const std::string top = pressed.toplevel().path();
        // The button's command may have opened a window that took the keyboard
        // already (the release comes after the command): it keeps it.
        if (!focused.empty() && interp.call({"winfo", "toplevel", focused}) != top) return;
        // The field that had the keyboard drops its highlighted text before the focus moves.
        if (!focused.empty()) clear_widget_selection(focused);
        // A themed button takes the focus when pressed: the field that had it
        // before still holds its selection, as the owner of the selection.
        const std::string holder = interp.call({"selection", "own"});
        // The owner is compared with focused, so the same widget is not cleared twice.
        // Toolkit-built lists and empty names are skipped.
        if (holder != focused && own_widget(interp, holder)) clear_widget_selection(holder);
        // Focus moves to the pressed widget's toplevel, so no field keeps the keyboard after a
        // click on empty space.
        interp.call({"focus", top});
    } catch (const std::exception&) {
    }
}

// Each class drops its selection in its own way. A Treeview also loses its focus item, and
// entry-like fields put the cursor at the end. Any other class, or a widget whose class cannot be
// read, is left alone.
void CorvantaApp::clear_widget_selection(const std::string& widget) {
    const std::optional<std::string> found = tk::attempt([&] { return tk::Widget(interp, widget).winfo_class(); });
    if (!found) return;
    const std::string& cls = *found;
    if (cls == "Listbox") {
        interp.try_call({widget, "selection", "clear", 0, "end"});
    } else if (cls == "Treeview") {
        interp.try_call({widget, "selection", "set", std::vector<std::string>{}});
        interp.try_call({widget, "focus", ""});
    } else if (cls == "Entry" || cls == "TEntry" || cls == "TCombobox") {
        interp.try_call({widget, "selection", "clear"});
        interp.try_call({widget, "icursor", "end"});
    } else if (cls == "Text") {
        interp.try_call({widget, "tag", "remove", "sel", "1.0", "end"});
    }
}

// Walks from the widget up through its parents. With with_overflow set, a scrollable widget is
// accepted only when its vertical view does not show everything. The result is empty when nothing
// matches or the toolkit raises an error.
std::string CorvantaApp::find_scrollable_parent(const std::string& widget, bool with_overflow) {
    for (tk::Widget current(interp, widget); current;) {
        try {
            if (SCROLLABLE_CLASSES.count(current.winfo_class()) != 0) {
                if (!with_overflow || !shows_everything(interp.call_list({current.path(), "yview"}))) return current.path();
            }
            current = current.parent();
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

// In dialogs and other toplevels every scrollable widget keeps the wheel. In the main window,
// texts, lists and tables hand it to the page, while canvases keep it. An error counts as keeping
// it.
bool CorvantaApp::should_widget_consume_wheel(const std::string& widget) {
    try {
        const tk::Widget target(interp, widget);
        if (target.toplevel().path() != root) return true;
        const std::string cls = target.winfo_class();
        return cls != "Text" && cls != "Listbox" && cls != "Treeview";
    } catch (const std::exception&) {
        return true;
    }
}

// The result is the main page's scroll canvas, or empty when the body or its container is missing.
std::string CorvantaApp::get_main_scroll_target() {
    if (!main_body.exists()) return {};
    const std::shared_ptr<ScrollContainer> container = scroll_container(main_body.path());
    return container ? container->canvas.path() : std::string();
}

// The event holds the kind, the widget and the delta. The target order is: the nearest scrollable
// widget that overflows, then any scrollable widget, then the main page when neither exists or the
// one found passes the wheel on. The return value is true only when a scroll was issued.
bool CorvantaApp::handle_global_mouse_wheel(const tk::Words& event) {
    const std::string& kind = event.at(0);
    const std::string start = own_widget(interp, event.at(1)) ? event.at(1) : root;
    std::string target = find_scrollable_parent(start, true);
    if (target.empty()) target = find_scrollable_parent(start, false);
    if (target.empty() || !should_widget_consume_wheel(target)) target = get_main_scroll_target();
    if (target.empty()) return false;
    try {
        // Layout is brought up to date so that the yview check below sees the current sizes.
        interp.call({"update", "idletasks"});
    } catch (const std::exception&) {
    }
    try {
        if (shows_everything(interp.call_list({target, "yview"}))) return false;
    } catch (const std::exception&) {
        return false;
    }
    double delta = 0.0;
    // Only <MouseWheel> has a delta. The up and down kinds keep 0 and rely on the button.
    if (kind == "delta") {
        try {
            delta = std::stod(event.at(2));
        } catch (const std::exception&) {
            delta = 0.0;
        }
    }
    const WheelButton button = kind == "up" ? WheelButton::up : kind == "down" ? WheelButton::down : WheelButton::none;
    // The accumulator lives in pointer_ and persists across events. It is passed together with the
    // platform to wheel_units.
    const int units = wheel_units(button, delta, pointer_->platform_kind, pointer_->darwin_wheel_accumulator);
    if (units == 0) return false;
    return interp.try_call({target, "yview", "scroll", units, "units"});
}

// The combobox's value never changes. Its list is closed, and the wheel is then routed as if it
// were over the combobox, so the surrounding area scrolls.
void CorvantaApp::block_combobox_mouse_wheel(const tk::Words& event) {
    close_combobox_popdown(event.at(1));
    // The keyboard stays in the combobox's own window: handed to the main
    // window it would leave an open dialog without its keys.
    try {
        interp.call({"focus", tk::Widget(interp, event.at(1)).toplevel().path()});
    } catch (const std::exception&) {
    }
    handle_global_mouse_wheel(event);
}

void CorvantaApp::close_combobox_popdown(const std::string& combobox) {
    // No key event: an Escape sent to the combobox reaches its dialog's own
    // Escape binding too and cancels the dialog. The toolkit's unpost closes
    // only an open list and gives its grab back.
    try {
        const tk::Widget popdown(interp, combobox + ".popdown");
        // The list is touched only when it exists and is showing.
        if (popdown.exists() && interp.call({"winfo", "ismapped", popdown.path()}) == "1") {
            interp.try_call({"ttk::combobox::Unpost", combobox});
            // If the list is still mapped after the toolkit's unpost, it is withdrawn directly.
            if (interp.call({"winfo", "ismapped", popdown.path()}) == "1") tk::wm::withdraw(popdown);
        }
    } catch (const std::exception&) {
    }
}

// The list is styled now and again at 1, 40 and 120 ms while it opens.
void CorvantaApp::prepare_combobox_popdown(const std::string& combobox) {
    style_combobox_popdown(combobox);
    for (int delay : {1, 40, 120}) app_scope.after(delay, [this, combobox] { style_combobox_popdown(combobox); });
}

// The toolkit names the drop-down window, and the list inside it sits at ".f.l". Nothing is done
// for a combobox that no longer exists.
void CorvantaApp::style_combobox_popdown(const std::string& combobox) {
    std::string popdown;
    try {
        if (!tk::Widget(interp, combobox).exists()) return;
        popdown = interp.call({"ttk::combobox::PopdownWindow", combobox});
    } catch (const std::exception&) {
        return;
    }
    const std::string list = popdown + ".f.l";
    interp.try_call({popdown, "configure", "-background", theme_color("surface_alt")});
    interp.try_call({list,
                     "configure",
                     "-background",
                     theme_color("surface_alt"),
                     "-foreground",
                     theme_color("text"),
                     "-selectbackground",
                     theme_color("selection"),
                     "-selectforeground",
                     theme_color("selection_text"),
                     "-selectborderwidth",
                     0,
                     "-activestyle",
                     "none",
                     "-highlightthickness",
                     8,
                     "-highlightbackground",
                     theme_color("surface_alt"),
                     "-highlightcolor",
                     theme_color("surface_alt"),
                     "-relief",
                     "flat",
                     "-borderwidth",
                     0,
                     "-font",
                     std::vector<std::string>{"Segoe UI", "11"},
                     "-cursor",
                     "hand2"});
    // The set's insert fails for a list already bound, so the bindings below are added once per
    // list. <Destroy> removes the entry, so a list rebuilt under the same path is bound again.
    if (!pointer_->styled_popdown_lists.insert(list).second) return;
    try {
        // Hovering highlights the nearest row. A tooltip with the full text appears at the
        // pointer's screen position when the text is wider than the list minus 36 pixels, and
        // never narrower than 28. For example, a list 200 wide leaves room for 164 pixels, so text
        // measuring 180 gets a tooltip.
        tk::bind(interp, list, "<Motion>", [this, list](const tk::Words& w) {
            try {
                // An empty list only hides the tooltip.
                if (interp.call({list, "size"}) == "0") return hide_tooltip();
                const std::string index = interp.call({list, "nearest", w.at(0)});
                interp.call({list, "selection", "clear", 0, "end"});
                interp.call({list, "selection", "set", index});
                interp.call({list, "activate", index});
                const std::string text = interp.call({list, "get", index});
                const int width = std::stoi(interp.call({"font", "measure", interp.call({list, "cget", "-font"}), text}));
                const int room = std::max(28, tk::Widget(interp, list).width() - 36);
                if (width > room) {
                    show_tooltip(text, std::stoi(w.at(1)), std::stoi(w.at(2)));
                } else {
                    hide_tooltip();
                }
            } catch (const std::exception&) {
                hide_tooltip();
            }
        }, {"%y", "%X", "%Y"});
        tk::bind(interp, list, "<Leave>", [this, list] {
            interp.try_call({list, "selection", "clear", 0, "end"});
            hide_tooltip();
        });
        // A wheel turn over the open list closes it and scrolls the page as if over the combobox.
        // These bindings replace the list's own scrolling.
        for (const auto& [event, kind] : std::vector<std::pair<const char*, std::string>>{
                 {"<MouseWheel>", "delta"}, {"<Button-4>", "up"}, {"<Button-5>", "down"}}) {
            tk::bind(interp, list, event, [this, combobox, k = kind](const tk::Words& w) {
                close_combobox_popdown(combobox);
                handle_global_mouse_wheel({k, combobox, w.at(0)});
                return tk::Reply::break_chain();
            }, {"%D"}, tk::BindMode::replace);
        }
        tk::bind(interp, list, "<Destroy>", [this, list] { pointer_->styled_popdown_lists.erase(list); });
    } catch (const std::exception&) {
    }
}

}  // namespace corvanta
