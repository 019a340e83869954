// Where the monitors are: xrandr's two listings read by pure functions, the
// xrandr lookups (each command with a 3 s limit), the Windows monitor calls,
// and the preferred screen with its fallback. Nothing here throws: a lookup
// that cannot answer gives none and the caller falls back. The lookups block
// their caller while xrandr runs (at most two runs, 3 s each); call them from
// the UI thread. The toolkit's pointer position and screen size are passed in,
// since the engine does not talk to the toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop_tools.hpp"

namespace corvanta {

inline constexpr std::chrono::milliseconds XRANDR_TIMEOUT{3000};

// Screen pixels; x and y may be negative (a monitor left of or above the primary).
struct ScreenBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const { return x <= px && px < x + width && y <= py && py < y + height; }
    bool operator==(const ScreenBounds&) const = default;
};

struct Monitor {
    ScreenBounds bounds;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

struct PointerPosition {
    int x = -1;
    int y = -1;
};

// Every monitor of one xrandr output in listing order. active_monitors reads the
// "--listactivemonitors" form (" 0: +*DP-1 2560/597x1440/336+0+0  DP-1", the
// star marking the primary; the line must start with blanks), otherwise the
// "--query" form ("DP-1 connected primary 2560x1440+0+0 ..."; outputs without
// a geometry are skipped). Other lines are ignored.
std::vector<Monitor> parse_xrandr_monitors(std::string_view output, bool active_monitors);

// The preferred monitor of one output: with prefer_pointer the monitor holding
// the pointer (the last one when several overlap), else the primary, else the
// first; none when no line matches.
std::optional<ScreenBounds> parse_xrandr_monitor_output(std::string_view output, bool active_monitors,
                                                        bool prefer_pointer, PointerPosition pointer = {});
// The first monitor holding the point, else the first monitor; none when no line matches.
std::optional<ScreenBounds> parse_xrandr_monitor_output_for_point(std::string_view output, bool active_monitors,
                                                                  int x, int y);

struct XrandrOptions {
    ToolRunner run = run_desktop_tool;
    std::chrono::milliseconds timeout = XRANDR_TIMEOUT;
};

// A runner that asks the inner one once per screen: each listing's answer is
// kept while screen_key (the screen's size, say) gives the same text, and
// after a run that did not answer (it hung past its limit or could not start)
// xrandr is not run again until the screen changes, so that a start waits for
// one time limit at most. Any thread may call the runner; screen_key is called
// on the caller's thread.
ToolRunner remember_monitor_layout(ToolRunner inner, std::function<std::string()> screen_key);

// Runs "xrandr --listactivemonitors", then "xrandr --query" when the first gives
// no monitor; a run that fails, times out, exits non-zero or prints only blanks
// is skipped.
std::optional<ScreenBounds> get_linux_monitor_bounds(bool prefer_pointer, PointerPosition pointer = {},
                                                     const XrandrOptions& options = {});
std::optional<ScreenBounds> get_linux_monitor_bounds_for_point(int x, int y, const XrandrOptions& options = {});

// Windows only (none elsewhere): the virtual screen spanning all monitors, and
// the work area (less the taskbar) of the primary monitor or of the monitor
// nearest to a point.
std::optional<ScreenBounds> get_windows_virtual_screen_bounds();
std::optional<ScreenBounds> get_windows_primary_monitor_bounds();
std::optional<ScreenBounds> get_windows_monitor_bounds_for_point(int x, int y);

// The toolkit's screen size at 0, 0; 1280 x 800 where it tells none.
ScreenBounds fallback_screen_bounds(int toolkit_width, int toolkit_height);

struct ScreenQuery {
    DesktopSystem system = current_desktop_system();
    bool prefer_pointer = false;
    PointerPosition pointer;
    int toolkit_width = 0;
    int toolkit_height = 0;
    XrandrOptions xrandr;
};

// Linux: the xrandr lookup; Windows: the virtual screen; otherwise, or when
// those give nothing, the fallback screen. Always answers.
ScreenBounds get_preferred_screen_bounds(const ScreenQuery& query);
// The monitor holding a point (xrandr on Linux, the nearest monitor's work area
// on Windows), else the preferred screen with the pointer preferred.
ScreenBounds get_screen_bounds_for_point(int x, int y, const ScreenQuery& query);

}  // namespace corvanta
