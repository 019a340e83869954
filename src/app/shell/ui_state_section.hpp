// The UI state file's record as read and merged, and the one layout refresh
// at a time. Only shell/ui_state.cpp and the controller's own file include it.
#pragma once

#include "app/corvanta_app.hpp"
#include "models.hpp"
#include "tk/timer.hpp"

namespace corvanta {

struct CorvantaApp::UiStateSection {
    Json app_state = Json::object();
    // One layout refresh at a time: a request while one runs (its own layout
    // pass maps and resizes widgets) gives one more run after it, not a nested one.
    tk::Timer layout_refresh_idle;
    bool layout_refresh_running = false;
    bool layout_refresh_again = false;
    // The geometry the start-up gave the main window; the on-screen check acts
    // only while the window still has it (nobody has moved or resized it since).
    std::string placed_geometry;
};

}  // namespace corvanta
