// The Windows monitor calls have nothing to answer outside Windows.
#include "platform/monitors.hpp"

namespace corvanta {

std::optional<ScreenBounds> get_windows_virtual_screen_bounds() { return std::nullopt; }
std::optional<ScreenBounds> get_windows_primary_monitor_bounds() { return std::nullopt; }
std::optional<ScreenBounds> get_windows_monitor_bounds_for_point(int, int) { return std::nullopt; }

}  // namespace corvanta
