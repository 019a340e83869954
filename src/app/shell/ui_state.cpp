/*
 * Keeps the user's settings and the main window's placement in a JSON record in the app data
 * folder. Free helpers read loosely typed stored values (text, flags, whole numbers, geometry) and
 * fit a geometry onto a monitor. The CorvantaApp methods load the record into the Tk variables at
 * start, merge the variables back on save, capture the window's state, place the window from the
 * record and later correct that placement once the frame size is known. ui_state_->app_state holds
 * the whole record, so keys this code does not know survive a save, and placed_geometry links the
 * start-up placement to the single correction that follows it.
 */
#include "app/shell/ui_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "app/corvanta_app.hpp"
#include "app/shell/geometry.hpp"
#include "app/shell/ui_state_section.hpp"
#include "app/state_variables.hpp"
#include "models.hpp"
#include "tk/interp.hpp"
#include "tk/wm.hpp"
#include "app_folders.hpp"
#include "data_files.hpp"
#include "output_names.hpp"
#include "text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

// Every key listed here is written on save; only the keys marked to be read at start are loaded by
// load_app_state.
const std::vector<UiStateKey>& ui_state_keys() {
    static const std::vector<UiStateKey> keys = {
        {"last_preset", "preset_var", true, false},
        {"language", "language_var", false, true},
        {"theme", "theme_mode_var", true, true},
        {"ffmpeg_mode", "ffmpeg_mode_var", false, true},
        {"ffmpeg_path", "ffmpeg_path_var", true, true},
        {"logging_enabled", "logging_enabled_var", false, true},
        {"logging_level", "logging_level_var", true, true},
        {"logging_path_mode", "logging_path_mode_var", true, true},
        {"logging_custom_path", "logging_custom_path_var", true, true},
        {"autostart_enabled", "autostart_enabled_var", false, true},
        {"minimize_to_tray", "minimize_to_tray_var", false, true},
        {"start_minimized", "start_minimized_var", false, true},
        {"bg_model_source", "bg_model_source_var", true, true},
        {"bg_model", "bg_model_var", true, true},
        {"bg_model_path", "bg_model_path_var", true, true},
        {"subtitle_model_source", "subtitle_model_source_var", true, true},
        {"subtitle_model", "subtitle_model_var", true, true},
        {"subtitle_model_path", "subtitle_model_path_var", true, true},
        {"subtitle_audio_filter", "subtitle_audio_filter_var", true, true},
        {"subtitle_music_handling", "subtitle_music_handling_var", true, true},
    };
    return keys;
}

// Two stored logging levels both read as "errors_executions"; any other text passes through
// unchanged. Applied on load only.
std::string read_logging_level(std::string_view stored) {
    if (stored == "automation_error_exec" || stored == "manual_batch_automation") return "errors_executions";
    return std::string(stored);
}

// A string comes back as it is, null gives no value so the caller falls back to the default, and
// any other value gives its JSON text: 5 gives "5", true gives "true".
std::optional<std::string> stored_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::nullopt;
    return value.dump();
}

// Truthiness of a stored value: null, false, 0, 0.0, "", [] and {} are false. Any non-empty string
// is true, so "0" and "false" are true.
bool stored_flag(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty() && value != Json("");
    return true;
}

// A float is kept only when finite and within 1e15, then cut toward zero, so -2.7 gives -2. A
// string needs 1 to 15 digits with an optional sign and surrounding spaces, so " +42 " gives 42;
// 15 digits always fit a long long. Anything else gives no value.
std::optional<long long> stored_whole(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::fabs(number) > 1e15) return std::nullopt;
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string()) {
        static const std::regex whole(R"(\s*[+-]?\d{1,15}\s*)");
        const std::string text = value.get<std::string>();
        if (std::regex_match(text, whole)) return std::stoll(text);
    }
    return std::nullopt;
}

// The Tk "WxH+X+Y" form, with up to seven digits per number so each fits an int. A negative offset
// is written "+-", so "800x600+-5+10" gives {800, 600, -5, 10}, while "800x600-5+10" does not
// match and gives no value.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
    static const std::regex pattern(R"(\s*(\d{1,7})x(\d{1,7})\+(-?\d{1,7})\+(-?\d{1,7})\s*)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, pattern)) return std::nullopt;
    return WindowGeometry{std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), std::stoi(m[4].str())};
}

// All four fields must be present, whole and within ten million either way, and width and height
// must be positive; otherwise no geometry is used at all.
std::optional<WindowGeometry> stored_window_geometry(const Json& window) {
    if (!window.is_object()) return std::nullopt;
    long long values[4];
    const char* names[4] = {"width", "height", "x", "y"};
    for (int i = 0; i < 4; ++i) {
        const auto it = window.find(names[i]);
        if (it == window.end()) return std::nullopt;
        const std::optional<long long> value = stored_whole(*it);
        if (!value || *value < -10'000'000 || *value > 10'000'000) return std::nullopt;
        values[i] = *value;
    }
    if (values[0] <= 0 || values[1] <= 0) return std::nullopt;
    return WindowGeometry{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                          static_cast<int>(values[3])};
}

// Half of each size, at least 1: a window 1 pixel wide still gets an offset of 1. The caller asks
// which monitor holds this point.
std::pair<int, int> stored_window_centre(const WindowGeometry& stored) {
    return {stored.x + std::max(1, stored.width / 2), stored.y + std::max(1, stored.height / 2)};
}

// The size is capped at the monitor less 40 pixels but never below the minimum, then the position
// is clamped so the window fits. On monitor {0, 0, 1920, 1080} with minimum 800x600, a stored
// 2000x900+100+50 becomes 1880x900 at x = clamp(100, 0, 40) = 40, y = 50. A window wider than the
// monitor is pinned to its left edge.
WindowGeometry fit_window_to_monitor(const WindowGeometry& stored, const ScreenBounds& monitor, int min_width,
                                     int min_height) {
    WindowGeometry out;
    out.width = std::max(min_width, std::min(stored.width, std::max(min_width, monitor.width - 40)));
    out.height = std::max(min_height, std::min(stored.height, std::max(min_height, monitor.height - 40)));
    out.x = std::clamp(stored.x, monitor.x, monitor.x + std::max(0, monitor.width - out.width));
    out.y = std::clamp(stored.y, monitor.y, monitor.y + std::max(0, monitor.height - out.height));
    return out;
}

// Like fit_window_to_monitor, but the frame's thickness is taken off instead of the fixed 40-pixel
// margin, and the position keeps room for the frame's right and bottom parts.
WindowGeometry fit_framed_window(const WindowGeometry& placed, const FrameExtents& frame, const ScreenBounds& monitor,
                                 int min_width, int min_height) {
    const int sides = frame.left + frame.right, ends = frame.top + frame.bottom;
    WindowGeometry out;
    out.width = std::max(min_width, std::min(placed.width, monitor.width - sides));
    out.height = std::max(min_height, std::min(placed.height, monitor.height - ends));
    out.x = std::clamp(placed.x, monitor.x, monitor.x + std::max(0, monitor.width - out.width - sides));
    out.y = std::clamp(placed.y, monitor.y, monitor.y + std::max(0, monitor.height - out.height - ends));
    return out;
}

// Only a normal, non-fullscreen window with a parsed, positive geometry overwrites the stored size
// and place. In any other state the earlier values stay, and the geometry or current() fills them
// in only when width or height is missing. fullscreen is written in every case, and other fields
// of the record are kept.
Json captured_window(const Json& stored, bool fullscreen, std::string_view state,
                     const std::optional<WindowGeometry>& geometry, const std::function<WindowGeometry()>& current) {
    Json window = stored.is_object() ? stored : Json::object();
    auto store = [&](const WindowGeometry& g) {
        window["width"] = g.width;
        window["height"] = g.height;
        window["x"] = g.x;
        window["y"] = g.y;
    };
    if (!fullscreen && state == "normal" && geometry) {
        if (geometry->width > 0 && geometry->height > 0) store(*geometry);
    } else if (!window.contains("width") || !window.contains("height")) {
        // The last normal geometry survives a full-screen, maximised or minimised phase.
        store(geometry ? *geometry : current());
    }
    window["fullscreen"] = fullscreen;
    return window;
}

// --- the controller's UI state -------------------------------------------------

namespace {

// Only a JSON object counts as a state record.
bool usable_state(const Json& data) { return data.is_object(); }

// Moves a state file that cannot be read out of the way, beside the new one.
void set_aside_unreadable(const fs::path& path) {
    std::error_code ec;
    // A missing or empty file is left alone.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0) return;
    try {
        // A file named state.json would be moved to a name built from state.unreadable.json,
        // passed through reserve_unique_path.
        const fs::path aside = reserve_unique_path(
            path.parent_path() / (path.stem().string() + ".unreadable" + path.extension().string()));
        fs::rename(path, aside, ec);
        if (ec) fs::remove(aside, ec);
    } catch (const std::exception&) {
        // Left where it is; the next save replaces it.
    }
}

}  // namespace

fs::path CorvantaApp::ui_state_path() { return app_data_dir() / UI_STATE_FILE_NAME; }

// The whole record is kept in memory, so keys not listed in ui_state_keys survive the next save.
// Flag variables take stored_flag of their key; text variables take stored_text, or their default
// when the key is missing or null. A listed variable that is not found, or is of neither kind, is
// skipped.
void CorvantaApp::load_app_state() {
    const fs::path path = ui_state_path();
    // A marker no JSON file holds, to tell a malformed file from an empty object.
    static const Json UNREADABLE = Json::array({"unreadable state file"});
    Json data = Json::object();
    try {
        data = load_json(path, UNREADABLE);
    } catch (const std::exception&) {
        data = UNREADABLE;
    }
    std::error_code ec;
    if (!usable_state(data)) {
        // Reached for a malformed file and also for well-formed JSON that is not an object, such
        // as a bare array; the file is set aside only if it exists.
        if (fs::exists(path, ec)) set_aside_unreadable(path);
        data = Json::object();
    }
    ui_state_->app_state = data;
    for (const UiStateKey& key : ui_state_keys()) {
        if (!key.read_at_start) continue;
        tk::Variable* variable = vars->find(key.variable);
        if (variable == nullptr) continue;
        const auto it = ui_state_->app_state.find(key.key);
        if (auto* flag = dynamic_cast<tk::FlagVar*>(variable)) {
            flag->set(it == ui_state_->app_state.end() ? flag->default_value() : stored_flag(*it));
            continue;
        }
        auto* text = dynamic_cast<tk::TextVar*>(variable);
        if (text == nullptr) continue;
        std::optional<std::string> value = it == ui_state_->app_state.end() ? std::nullopt : stored_text(*it);
        std::string chosen = value ? *value : text->default_value();
        if (key.key == "logging_level") chosen = read_logging_level(chosen);
        text->set(chosen);
    }
}

// Starts from the record held in memory, so keys this code does not list are kept. Flags are
// stored as JSON booleans; a trimmed text that ends up empty is replaced by its variable's
// default; a variable of another kind is stored as its raw text. Memory is updated before the disk
// write, so a failed write still leaves the merged state held.
void CorvantaApp::save_ui_state() {
    Json merged = ui_state_->app_state.is_object() ? ui_state_->app_state : Json::object();
    for (const UiStateKey& key : ui_state_keys()) {
        tk::Variable* variable = vars->find(key.variable);
        if (variable == nullptr) continue;
        if (auto* flag = dynamic_cast<tk::FlagVar*>(variable)) {
            merged[std::string(key.key)] = flag->get();
            continue;
        }
        auto* text = dynamic_cast<tk::TextVar*>(variable);
        std::string value = text != nullptr ? text->get() : variable->raw_text();
        if (key.trim) value = trim(value);
        if (key.trim && value.empty() && text != nullptr) value = text->default_value();
        merged[std::string(key.key)] = value;
    }
    ui_state_->app_state = merged;
    try {
        save_json(ui_state_path(), ui_state_->app_state);
    } catch (const std::exception& error) {
        // The operation that saved goes on; memory holds the merged state.
        std::fprintf(stderr, "Corvanta could not save its UI state: %s\n", error.what());
    }
}

// No value on any other desktop, and callers then fall back to the preferred screen's bounds.
std::optional<ScreenBounds> CorvantaApp::get_monitor_bounds_for_point(int x, int y) {
    if (options_.desktop == DesktopSystem::unix_like) return get_linux_monitor_bounds_for_point(x, y, options_.xrandr);
    if (options_.desktop == DesktopSystem::windows) return get_windows_monitor_bounds_for_point(x, y);
    return std::nullopt;
}

// Pending geometry changes are flushed first so that the window manager answers with the current
// values. The result only goes into the record in memory; it reaches the file when save_ui_state
// runs after this.
void CorvantaApp::capture_window_state() {
    interp.try_call({"update", "idletasks"});
    // Each reading has a fallback of its own: a window manager may refuse one and answer the next.
    const tk::Widget main(interp, root);
    const auto attribute = [&](const char* name) {
        return tk::attempt([&] { return tk::wm::attribute(main, name); }).value_or("0");
    };
    const bool fullscreen = attribute("-fullscreen") == "1";
    std::string state = tk::attempt([&] { return tk::wm::state(main); }).value_or("normal");
    // A maximised window reads "normal" on X11; its -zoomed attribute tells it apart.
    if (state == "normal" && attribute("-zoomed") == "1") state = "zoomed";
    const std::optional<WindowGeometry> geometry =
        parse_window_geometry(tk::attempt([&] { return tk::wm::geometry(main); }).value_or(""));
    // The earlier window record is the base, so a maximised or full-screen phase keeps the last
    // normal geometry.
    Json window = ui_state_->app_state.is_object() && ui_state_->app_state.contains("window")
                      ? ui_state_->app_state["window"]
                      : Json::object();
    // Called only when captured_window needs a fallback; width and height are held to at least 1.
    auto current = [&] {
        WindowGeometry now;
        now.width = std::max(1, tk::attempt([&] { return main.width(); }).value_or(1));
        now.height = std::max(1, tk::attempt([&] { return main.height(); }).value_or(1));
        now.x = tk::attempt([&] { return main.rootx(); }).value_or(0);
        now.y = tk::attempt([&] { return main.rooty(); }).value_or(0);
        return now;
    };
    window = captured_window(window, fullscreen, state, geometry, current);
    if (!ui_state_->app_state.is_object()) ui_state_->app_state = Json::object();
    ui_state_->app_state["window"] = window;
}

// Returns false when there is no usable record, and the caller then uses the default size. The
// geometry text placed here is kept in placed_geometry for keep_main_window_on_screen. Fullscreen
// is restored only when the stored value is a true boolean.
bool CorvantaApp::apply_saved_window_geometry() {
    if (!ui_state_->app_state.is_object() || !ui_state_->app_state.contains("window")) return false;
    const Json& window = ui_state_->app_state["window"];
    const std::optional<WindowGeometry> stored = stored_window_geometry(window);
    if (!stored) return false;
    const auto [cx, cy] = stored_window_centre(*stored);
    const std::optional<ScreenBounds> monitor = get_monitor_bounds_for_point(cx, cy);
    const ScreenBounds screen = monitor ? *monitor : get_preferred_screen_bounds(false);
    const auto [min_width, min_height] = get_root_min_window_size();
    const WindowGeometry fitted = fit_window_to_monitor(*stored, screen, min_width, min_height);
    const tk::Widget main(interp, root);
    ui_state_->placed_geometry = geometry_text(fitted.width, fitted.height, fitted.x, fitted.y);
    tk::attempt([&] { tk::wm::set_geometry(main, ui_state_->placed_geometry); });
    const auto full = window.find("fullscreen");
    if (full != window.end() && full->is_boolean() && full->get<bool>()) {
        tk::attempt([&] { tk::wm::set_attribute(main, "-fullscreen", 1); });
    }
    return true;
}

// Runs its correction at most once after start-up placement: it needs the window to show exactly
// the placed geometry, and placed_geometry is cleared once the check gets that far. Example:
// placed 1200x800+100+50 with root at (108, 81) gives side 8 and top 31, so frame {8, 31, 8, 8};
// on a 1920x1080 monitor at the origin nothing changes, and no geometry is set.
void CorvantaApp::keep_main_window_on_screen() {
    const tk::Widget main(interp, root);
    const auto attribute = [&](const char* name) {
        return tk::attempt([&] { return tk::wm::attribute(main, name); }).value_or("0");
    };
    if (attribute("-fullscreen") == "1" || attribute("-zoomed") == "1") return;
    if (tk::attempt([&] { return tk::wm::state(main); }).value_or("") != "normal") return;
    const std::optional<WindowGeometry> placed =
        parse_window_geometry(tk::attempt([&] { return tk::wm::geometry(main); }).value_or(""));
    const std::optional<int> rootx = tk::attempt([&] { return main.rootx(); });
    const std::optional<int> rooty = tk::attempt([&] { return main.rooty(); });
    if (!placed || !rootx || !rooty) return;
    // Only the start-up's own placement is checked, and only once it is shown
    // at that size: a geometry asked meanwhile (by the user, or one still on
    // its way) tells nothing about the frame.
    if (ui_state_->placed_geometry.empty() ||
        geometry_text(placed->width, placed->height, placed->x, placed->y) != ui_state_->placed_geometry ||
        tk::attempt([&] { return main.width(); }).value_or(0) != placed->width ||
        tk::attempt([&] { return main.height(); }).value_or(0) != placed->height)
        return;
    // The frame's sides and bottom are read as wide as its left edge: the
    // toolkit tells where the window sits in its frame, not the frame's size.
    const int side = *rootx - placed->x, top = *rooty - placed->y;
    // An offset that is negative or above 200 pixels does not read as a frame, and nothing is
    // changed.
    if (side < 0 || top < 0 || side > 200 || top > 200) return;
    const FrameExtents frame{side, top, side, side};
    const auto [cx, cy] = stored_window_centre(*placed);
    const std::optional<ScreenBounds> monitor = get_monitor_bounds_for_point(cx, cy);
    const ScreenBounds screen = monitor ? *monitor : get_preferred_screen_bounds(false);
    // Shrunk at most to the minimum size, never grown: a window the user made
    // smaller keeps its size.
    const auto [min_width, min_height] = get_root_min_window_size();
    const WindowGeometry fitted = fit_framed_window(*placed, frame, screen, std::min(min_width, placed->width),
                                                    std::min(min_height, placed->height));
    ui_state_->placed_geometry.clear();
    // An unchanged fit sets no geometry, so the window manager gets no needless request.
    if (fitted == *placed) return;
    tk::attempt([&] { tk::wm::set_geometry(main, geometry_text(fitted.width, fitted.height, fitted.x, fitted.y)); });
}

// The saved placement, or the default size, is set and flushed before the window is shown, and the
// layout metrics are refreshed after that.
void CorvantaApp::apply_saved_or_default_window_geometry() {
    if (!apply_saved_window_geometry()) configure_initial_window_size();
    interp.try_call({"update", "idletasks"});
    const tk::Widget main(interp, root);
    tk::attempt([&] { tk::wm::deiconify(main); });
    schedule_layout_refresh();
}

const Json& CorvantaApp::ui_state_record() const { return ui_state_->app_state; }

// At most one idle refresh is pending at once, and a request during a running refresh only marks a
// further run. On macOS two extra refreshes at 80 and 180 ms are added on each call, without that
// coalescing.
void CorvantaApp::schedule_layout_refresh() {
    if (ui_state_->layout_refresh_running) {
        ui_state_->layout_refresh_again = true;
    } else if (!ui_state_->layout_refresh_idle.pending()) {
        ui_state_->layout_refresh_idle = tk::after_idle(interp, [this] { refresh_main_layout_metrics(); });
    }
    if (options_.desktop == DesktopSystem::macos) {
        app_scope.after(80, [this] { refresh_main_layout_metrics(); });
        app_scope.after(180, [this] { refresh_main_layout_metrics(); });
    }
}

// The Done guard clears the running flag on every exit, including an exception, and schedules
// exactly one more refresh if any request came in meanwhile, for example from events handled
// inside "update idletasks".
void CorvantaApp::refresh_main_layout_metrics() {
    if (ui_state_->layout_refresh_running) {
        ui_state_->layout_refresh_again = true;
        return;
    }
    ui_state_->layout_refresh_running = true;
    struct Done {
        CorvantaApp& app;
        ~Done() {
            app.ui_state_->layout_refresh_running = false;
            if (!app.ui_state_->layout_refresh_again) return;
            app.ui_state_->layout_refresh_again = false;
            app.schedule_layout_refresh();
        }
    } done{*this};
    interp.try_call({"update", "idletasks"});
    // Each step stands alone: a failure of one does not stop the next.
    auto step = [](auto&& fn) {
        try {
            fn();
        } catch (const std::exception&) {
        }
    };
    step([this] {
        refresh_scroll_containers();
    });
    step([this] { update_main_split_widths(); });
    step([this] { schedule_notebook_height_update(); });
}

}  // namespace corvanta
