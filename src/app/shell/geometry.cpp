/*
 * Computes dialog and main-window sizes and places as plain functions, then applies them through
 * the controller and the toolkit's window manager. A dialog is handled in this order: its owner
 * toplevel is found, then the screen holding the owner's centre, then the role's preset for that
 * screen's size. Sizes left unset or 0 are filled from the preset, and normalize_dialog_size
 * clamps the result. Last, the min and max sizes are set and the geometry is placed around the
 * owner's centre. Toolkit calls go through tk::attempt, whose empty result is read as 0 or simply
 * ignored.
 */
#include "app/shell/geometry.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/corvanta_app.hpp"
#include "tk/interp.hpp"
#include "tk/wm.hpp"

namespace corvanta {

// The ratios scale with the screen and are capped or floored. For "help" on 1920x1080 the result
// is width min(1190, 940) = 940 and height min(626, 680) = 626, with min 760x420 and max 1840x980.
DialogSizePreset get_dialog_size_preset(std::string_view role, int sw, int sh) {
    if (role == "help") {
        return {std::min(static_cast<int>(0.62 * sw), 940), std::min(static_cast<int>(0.58 * sh), 680), 760, 420,
                std::max(420, sw - 80), std::max(220, sh - 100)};
    }
    // On 1920x1080 "compact" gives 652x216 with a 520x150 floor, so it stays small on large
    // screens.
    if (role == "compact") {
        return {static_cast<int>(0.34 * sw), static_cast<int>(0.2 * sh), 520, 150, std::max(520, sw - 80),
                std::max(150, sh - 100)};
    }
    // Any other role, the empty one included, lands here. On 1920x1080 it gives 998x496, min
    // 560x320 and max 1840x1000.
    return {static_cast<int>(0.52 * sw), static_cast<int>(0.46 * sh), 560, 320, std::max(620, sw - 80),
            std::max(360, sh - 80)};
}

NormalizedSize normalize_dialog_size(int sw, int sh, int width, int height, int min_width, int min_height,
                                     int max_width, int max_height) {
    // The cap keeps a 40-pixel margin inside the screen even when the preset's maximum is larger.
    // For example, sw 800 with a maximum of 760 gives a limit of 760.
    const int limit_width = std::min(max_width, sw - 40);
    const int limit_height = std::min(max_height, sh - 40);
    // The maximum wins over the minimum.
    const int w = std::min(std::max(width, min_width), limit_width);
    const int h = std::min(std::max(height, min_height), limit_height);
    // The returned minimums never exceed the final size. For example, with help's 760 minimum on a
    // screen 800 wide, the limit is min(720, 760) = 720, so w = 720 and min_width also becomes
    // 720.
    return {w, h, std::min(min_width, w), std::min(min_height, h)};
}

// std::clamp needs low <= high, which the max(0, ...) guarantees. A window wider than the screen
// is therefore pinned to the screen's left or top edge.
Point dialog_position(int width, int height, const ScreenBounds& screen, std::optional<Point> owner_centre) {
    if (owner_centre) {
        const int x = owner_centre->x - width / 2;
        const int y = owner_centre->y - height / 2;
        // Worked example: an owner centre x of 100 and width 600 give x = -200, which is clamped
        // to screen.x on a screen at 0.
        return {std::clamp(x, screen.x, screen.x + std::max(0, screen.width - width)),
                std::clamp(y, screen.y, screen.y + std::max(0, screen.height - height))};
    }
    // With no owner the window is centred on the screen area. A window larger than the area starts
    // at its corner.
    return {screen.x + std::max(0, screen.width - width) / 2, screen.y + std::max(0, screen.height - height) / 2};
}

// The margin caps the size after the floor, so the cap wins on small screens: a 600-wide Windows
// screen gives min(480, 540) = 480. On a unix-like 1920x1080 screen the size is 729x453 and the
// result is "729x453+595+313".
std::string initial_window_geometry(const ScreenBounds& screen, DesktopSystem system) {
    const bool linux_like = system == DesktopSystem::unix_like;
    const double width_ratio = linux_like ? 0.38 : 0.34;
    const double height_ratio = linux_like ? 0.42 : 0.36;
    const int margin = linux_like ? 96 : 120;
    const int width = std::min(screen.width - margin, std::max(540, static_cast<int>(screen.width * width_ratio)));
    const int height = std::min(screen.height - margin, std::max(400, static_cast<int>(screen.height * height_ratio)));
    return geometry_text(width, height, screen.x + std::max(0, screen.width - width) / 2,
                         screen.y + std::max(0, screen.height - height) / 2);
}

// std::to_string already writes the minus sign, so x = -1600 becomes "+-1600".
std::string geometry_text(int width, int height, int x, int y) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

}  // namespace corvanta

// --- the controller's geometry ----------------------------------------------

namespace corvanta {

namespace {

// A dialog's size limits, then its size and place on the screen.
void place_dialog(CorvantaApp& app, const std::string& dialog, const NormalizedSize& normal,
                  const DialogSizePreset& preset, const ScreenBounds& screen, std::optional<Point> owner_centre) {
    // The minimum comes from the normalised size, so it never exceeds the size set. The maximum is
    // the preset's, not the 40-pixel screen limit.
    const tk::Widget window(app.interp, dialog);
    tk::attempt([&] { tk::wm::minsize(window, normal.min_width, normal.min_height); });
    tk::attempt([&] { tk::wm::maxsize(window, preset.max_width, preset.max_height); });
    app.position_dialog(dialog, normal.width, normal.height, screen, owner_centre);
}

// A size given as 0 or not at all takes the preset's.
int given_or(const std::optional<int>& value, int fallback) { return value && *value != 0 ? *value : fallback; }

}  // namespace

// Gathers the inputs that the screen lookups use. The pointer comes from "winfo pointerxy" and is
// set only when two numbers come back. If the call or the number parsing throws, the pointer is
// reset. Unreadable toolkit screen sizes are reported as 0.
ScreenQuery CorvantaApp::screen_query(bool prefer_pointer) {
    ScreenQuery query;
    query.system = options_.desktop;
    query.prefer_pointer = prefer_pointer;
    query.xrandr = options_.xrandr;
    try {
        const std::vector<std::string> xy = interp.call_list({"winfo", "pointerxy", root});
        if (xy.size() == 2) query.pointer = {std::stoi(xy[0]), std::stoi(xy[1])};
    } catch (...) {
        query.pointer = {};
    }
    const tk::Widget window(interp, root);
    query.toolkit_width = tk::attempt([&] { return window.screenwidth(); }).value_or(0);
    query.toolkit_height = tk::attempt([&] { return window.screenheight(); }).value_or(0);
    return query;
}

ScreenBounds CorvantaApp::get_preferred_screen_bounds(bool prefer_pointer) {
    return corvanta::get_preferred_screen_bounds(screen_query(prefer_pointer));
}

bool CorvantaApp::is_linux_iconify_only_mode() const { return is_iconify_only_system(options_.desktop); }

// On Windows the primary monitor is tried first. When that yields nothing, or on any other system,
// the screen is chosen by pointer preference, so screen always holds a value before it is
// dereferenced below.
void CorvantaApp::configure_initial_window_size() {
    std::optional<ScreenBounds> screen;
    if (options_.desktop == DesktopSystem::windows) screen = get_windows_primary_monitor_bounds();
    if (!screen) screen = get_preferred_screen_bounds(true);
    const tk::Widget window(interp, root);
    tk::attempt([&] { tk::wm::set_geometry(window, initial_window_geometry(*screen, options_.desktop)); });
}

// Pending idle work runs first, so a window laid out just now reports its real position and size.
// Sizes below 1 count as 1. A window at root x 100 and 400 wide has its centre x at 300. The
// result is empty when the queries fail.
std::optional<Point> CorvantaApp::window_centre(const std::string& window) {
    interp.try_call({"update", "idletasks"});
    const tk::Widget w(interp, window);
    return tk::attempt(
        [&] { return Point{w.rootx() + std::max(1, w.width()) / 2, w.rooty() + std::max(1, w.height()) / 2}; });
}

// The dialog goes on the monitor holding its owner's centre. When the owner has no readable
// centre, the pointer's monitor is preferred.
ScreenBounds CorvantaApp::get_dialog_screen_bounds(const std::string& owner) {
    const std::optional<Point> centre = window_centre(owner);
    if (!centre) return get_preferred_screen_bounds(true);
    return get_screen_bounds_for_point(centre->x, centre->y, screen_query(true));
}

// The owner is the toplevel that contains the dialog's parent. The root is returned when there is
// no parent or the toolkit raises an error.
std::string CorvantaApp::dialog_owner(const std::string& dialog) {
    try {
        const tk::Widget parent = tk::Widget(interp, dialog).parent();
        if (parent) return parent.toplevel().path();
    } catch (const tk::TclError&) {
    }
    return root;
}

void CorvantaApp::position_dialog(const std::string& dialog, int width, int height, const ScreenBounds& screen,
                                  std::optional<Point> owner_centre) {
    const Point at = dialog_position(width, height, screen, owner_centre);
    const tk::Widget window(interp, dialog);
    tk::attempt([&] { tk::wm::set_geometry(window, geometry_text(width, height, at.x, at.y)); });
}

// Fields of size that are unset or 0 take the preset's values for the chosen screen. The maximum
// always comes from the preset.
void CorvantaApp::apply_dialog_geometry(const std::string& dialog, const std::string& role, const DialogSize& size) {
    const std::string owner = dialog_owner(dialog);
    const ScreenBounds screen = get_dialog_screen_bounds(owner);
    const std::optional<Point> centre = window_centre(owner);
    const DialogSizePreset preset = get_dialog_size_preset(role, screen.width, screen.height);
    const NormalizedSize normal = normalize_dialog_size(
        screen.width, screen.height, given_or(size.width, preset.width), given_or(size.height, preset.height),
        given_or(size.min_width, preset.min_width), given_or(size.min_height, preset.min_height), preset.max_width,
        preset.max_height);
    place_dialog(*this, dialog, normal, preset, screen, centre);
}

// The size comes from what the content requests, not from a role size. The role still supplies the
// limits, and only the minimums can be overridden.
void CorvantaApp::fit_dialog_to_content(const std::string& dialog, const std::string& role,
                                        std::optional<int> min_width, std::optional<int> min_height,
                                        bool keep_current_size_floor) {
    const std::string owner = dialog_owner(dialog);
    const ScreenBounds screen = get_dialog_screen_bounds(owner);
    const std::optional<Point> centre = window_centre(owner);
    // Idle tasks run before reading the requested size, so widgets added just before this call are
    // counted.
    interp.try_call({"update", "idletasks"});
    const tk::Widget window(interp, dialog);
    // A window gone reads as 0 x 0; the limits below still apply.
    int width = tk::attempt([&] { return window.reqwidth(); }).value_or(0);
    int height = tk::attempt([&] { return window.reqheight(); }).value_or(0);
    if (keep_current_size_floor) {
        // With the floor on, the dialog never shrinks: a request of 500x300 with a current size of
        // 640x280 becomes 640x300.
        if (const auto current = tk::attempt([&] { return std::pair{window.width(), window.height()}; })) {
            width = std::max(width, current->first);
            height = std::max(height, current->second);
        }
    }
    const DialogSizePreset preset = get_dialog_size_preset(role, screen.width, screen.height);
    const NormalizedSize normal =
        normalize_dialog_size(screen.width, screen.height, width, height, given_or(min_width, preset.min_width),
                              given_or(min_height, preset.min_height), preset.max_width, preset.max_height);
    place_dialog(*this, dialog, normal, preset, screen, centre);
}

}  // namespace corvanta
