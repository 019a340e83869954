#include "app/window/layout_rules.hpp"

#include <algorithm>
#include <cmath>

namespace corvanta {

std::string_view next_layout_mode(std::string_view current, int root_width) {
    if (current == ONE_COLUMN) return root_width >= LAYOUT_EXPAND_WIDTH ? TWO_COLUMNS : ONE_COLUMN;
    return root_width <= LAYOUT_COLLAPSE_WIDTH ? ONE_COLUMN : TWO_COLUMNS;
}

std::pair<int, int> main_split_widths(int body_width) {
    const int usable = std::max(0, body_width - MAIN_TWO_COL_GAP);
    int left = std::max(LEFT_PANEL_MIN_WIDTH, usable * 10 / 22);
    int right = std::max(RIGHT_PANEL_MIN_WIDTH, usable - left);
    const int excess = left + right - usable;
    if (excess > 0 && usable > 0) {
        if (right - excess >= RIGHT_PANEL_MIN_WIDTH) {
            right -= excess;
        } else {
            left = std::max(LEFT_PANEL_MIN_WIDTH, left - excess);
        }
    }
    return {left, right};
}

int damped_notebook_height(int remembered, int content_height, bool single_column) {
    const int target = std::max(320, content_height + 20);
    const int shrink_step = single_column ? 120 : 220;
    if (remembered == 0 || target > remembered || remembered - target > shrink_step) return target;
    return remembered;
}

int wheel_units(WheelButton button, double delta, DesktopSystem platform, double& accumulator) {
    if (button == WheelButton::up) return -3;
    if (button == WheelButton::down) return 3;
    if (!std::isfinite(delta) || delta == 0.0) return 0;
    if (platform == DesktopSystem::macos) {
        accumulator += delta;
        if (std::fabs(accumulator) < 3.0) return 0;
        const int units = static_cast<int>(std::floor(std::fabs(accumulator) / 3.0));
        const bool up = accumulator > 0;
        accumulator += up ? -3.0 * units : 3.0 * units;
        return up ? -units : units;
    }
    const int units = std::max(1, static_cast<int>(std::floor(std::fabs(delta) / 120.0)));
    return delta > 0 ? -units : units;
}

}  // namespace corvanta
