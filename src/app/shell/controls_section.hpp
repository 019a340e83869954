// The themed controls' own state: the one shared tooltip, the drawn tick
// images of the check buttons and what the table shortening measured last.
// Only shell/controls.cpp and the controller's own file include it; the
// panels name their headings through set_treeview_heading_text().
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "tk/timer.hpp"
#include "tk/widget.hpp"

namespace corvanta {

struct CorvantaApp::ControlsSection {
    std::map<std::string, tk::Timer> treeview_layout_refits;
    // Table path -> column id -> the heading's full text.
    std::map<std::string, std::map<std::string, std::string>> treeview_heading_full_text;
    std::map<std::string, int> treeview_last_display_width;
    std::map<std::string, std::vector<int>> treeview_last_column_widths;
    tk::Widget tooltip_window, tooltip_label;
    std::string toggle_on_image, toggle_off_image;
    std::string toggle_icon_color;
};

}  // namespace corvanta
