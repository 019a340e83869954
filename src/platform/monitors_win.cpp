// Monitor geometry from user32: the virtual screen through the system metrics
// and a monitor's work area through MonitorFromPoint and GetMonitorInfoW.
#include "platform/windows_text.hpp"

#include "platform/monitors.hpp"

namespace corvanta {

namespace {

// The work area is rcWork, the monitor's rectangle less taskbars; a RECT holds edges, so width is
// right minus left and height is bottom minus top.
std::optional<ScreenBounds> work_area_at(POINT point, DWORD flags) {
    HMONITOR monitor = ::MonitorFromPoint(point, flags);
    if (!monitor) return std::nullopt;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) return std::nullopt;
    const RECT& r = info.rcWork;
    return ScreenBounds{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

std::optional<ScreenBounds> get_windows_virtual_screen_bounds() {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The virtual screen spans every monitor, so left and top may be negative; a zero or negative
    // size means the metrics gave nothing, and none is returned.
    if (width <= 0 || height <= 0) return std::nullopt;
    return ScreenBounds{left, top, width, height};
}

std::optional<ScreenBounds> get_windows_primary_monitor_bounds() {
    // The point 0, 0 lies on the primary monitor, and MONITOR_DEFAULTTOPRIMARY falls back to it in
    // any case.
    return work_area_at(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

std::optional<ScreenBounds> get_windows_monitor_bounds_for_point(int x, int y) {
    return work_area_at(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
}

}  // namespace corvanta
