// The main layout's own state: the column layout shown, the notebook heights
// it remembers per layout, the auto-scroll containers by inner frame, and
// whether the hidden option pages wait for the first map. Only
// window/main_layout.cpp and the controller's own file include it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/corvanta_app.hpp"
#include "app/window/main_layout.hpp"
#include "tk/timer.hpp"

namespace corvanta {

struct CorvantaApp::LayoutSection {
    bool hidden_pages_deferred = false;
    bool ui_built_once = false;
    tk::Timer hidden_pages_after_id;
    std::string layout_mode = "two_col";
    tk::Timer notebook_resize_after_id;
    int single_col_notebook_height = 0;
    int two_col_notebook_height = 0;
    // Inner frame (by path) of an auto-scroll container to the container.
    std::map<std::string, std::shared_ptr<ScrollContainer>> scroll_canvas_by_inner;
};

}  // namespace corvanta
