// The numbers of the main window's layout: the column switch with its
// hysteresis band, the 10 : 12 split of the two columns, the damped notebook
// height and the wheel steps per platform. Pure; any thread.
#pragma once

#include <string_view>
#include <utility>

#include "platform/desktop_tools.hpp"

namespace corvanta {

inline constexpr int TAB_LABEL_COLUMN_WIDTH = 340;
inline constexpr int TAB_FIELD_COLUMN_MIN_WIDTH = 225;
inline constexpr int LEFT_PANEL_MIN_WIDTH = 630;
inline constexpr int RIGHT_PANEL_MIN_WIDTH = TAB_LABEL_COLUMN_WIDTH + TAB_FIELD_COLUMN_MIN_WIDTH + 60;
inline constexpr int MAIN_TWO_COL_GAP = 15;
inline constexpr int MAIN_TWO_COL_MIN_WIDTH = LEFT_PANEL_MIN_WIDTH + RIGHT_PANEL_MIN_WIDTH + MAIN_TWO_COL_GAP;
inline constexpr int COLLAPSED_PANEL_FIXED_WIDTH =
    LEFT_PANEL_MIN_WIDTH > RIGHT_PANEL_MIN_WIDTH + 100 ? LEFT_PANEL_MIN_WIDTH : RIGHT_PANEL_MIN_WIDTH + 100;
inline constexpr int MAIN_VIEW_OVERHEAD_WIDTH = 48;
inline constexpr int LAYOUT_SWITCH_HYSTERESIS = 100;
inline constexpr int LEFT_QUEUE_TABLE_HEIGHT = 300;
inline constexpr int LEFT_STATUS_TABLE_HEIGHT = 300;
inline constexpr int LEFT_AUTOMATION_TABLE_HEIGHT = 250;

// Root widths at which the layout collapses to one column (at or below) and
// expands to two columns again (at or above).
inline constexpr int LAYOUT_COLLAPSE_WIDTH = MAIN_TWO_COL_MIN_WIDTH + MAIN_VIEW_OVERHEAD_WIDTH;
inline constexpr int LAYOUT_EXPAND_WIDTH = LAYOUT_COLLAPSE_WIDTH + LAYOUT_SWITCH_HYSTERESIS;

inline constexpr std::string_view TWO_COLUMNS = "two_col";
inline constexpr std::string_view ONE_COLUMN = "single_col";

// The mode for a root width, given the current one; widths inside the band keep it.
std::string_view next_layout_mode(std::string_view current, int root_width);

// The minimum widths of the left and right columns for a body width (two columns).
std::pair<int, int> main_split_widths(int body_width);

// The remembered notebook height after a page of content_height was measured:
// grows at once, shrinks only by a large step (120 px in one column, 220 in two).
int damped_notebook_height(int remembered, int content_height, bool single_column);

// Scroll units of one wheel event: button 4 / 5 on X11 (±3), else the delta
// (Windows: whole 120ths, at least one; macOS: accumulated in threes, the
// remainder kept in accumulator). Negative scrolls up; 0 scrolls nothing.
enum class WheelButton { none, up, down };
int wheel_units(WheelButton button, double delta, DesktopSystem platform, double& accumulator);

}  // namespace corvanta
