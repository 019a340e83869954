// The UI state file: its keys as one table, geometry texts, and the pure parts
// of restoring a stored window onto a monitor. The controller's UI state
// section reads and writes the file. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/monitors.hpp"

namespace corvanta {

inline constexpr const char* UI_STATE_FILE_NAME = "corvanta_state.json";

// One key of the file and the state variable behind it.
struct UiStateKey {
    std::string_view key;
    std::string_view variable;  // a flag variable stores true or false, a text variable its text
    // Texts: trimmed when written, and an empty one written as its variable's default.
    bool trim;
    // Read back at start-up (the last preset is read by the preset choice instead).
    bool read_at_start;
};
// The keys in the order a new file gets them.
const std::vector<UiStateKey>& ui_state_keys();

// The older event-log levels read as today's.
std::string read_logging_level(std::string_view stored);

// A stored value as text: strings as they stand, null as none, anything else as JSON text.
std::optional<std::string> stored_text(const Json& value);
// Truthiness: false, null, 0, "", [] and {} are false.
bool stored_flag(const Json& value);
// A whole number: integers, numbers cut toward zero, texts holding a whole number.
std::optional<long long> stored_whole(const Json& value);

struct WindowGeometry {
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const WindowGeometry&) const = default;
};
// "WxH+X+Y" with blanks around it; x and y may carry a minus ("+-1600").
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// The window object after a capture: the geometry is stored only in the normal
// state (not full screen, not maximised or minimised), or when none is stored yet.
Json captured_window(const Json& stored, bool fullscreen, std::string_view state,
                     const std::optional<WindowGeometry>& geometry, const std::function<WindowGeometry()>& current);

// The stored window's members, none when one is missing or unusable.
std::optional<WindowGeometry> stored_window_geometry(const Json& window);
// The stored window's centre: x + max(1, width / 2), y + max(1, height / 2).
std::pair<int, int> stored_window_centre(const WindowGeometry& stored);
// The stored window fitted to a monitor with the minimum window size.
WindowGeometry fit_window_to_monitor(const WindowGeometry& stored, const ScreenBounds& monitor, int min_width,
                                     int min_height);

// The window manager's frame around a window, in pixels on each side.
struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// A placed window (x, y the frame's corner; width, height the window's own)
// moved, and shrunk where it must, so that it lies wholly on the monitor with
// its frame; never below the minimum size.
WindowGeometry fit_framed_window(const WindowGeometry& placed, const FrameExtents& frame, const ScreenBounds& monitor,
                                 int min_width, int min_height);

}  // namespace corvanta
