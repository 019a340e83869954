// The closing section's own state: the tray icon, whether the window is
// closing, and the timers of minimising and mapping. Only window/closing.cpp
// and the controller's own file include it; the other sections ask
// is_closing() and has_tray_icon().
#pragma once

#include <memory>

#include "app/corvanta_app.hpp"
#include "app/window/desktop_hooks.hpp"
#include "platform/tray.hpp"
#include "tk/timer.hpp"

namespace corvanta {

struct CorvantaApp::ClosingSection {
    bool shown_once = false;
    DesktopHooks desktop_hooks;
    std::unique_ptr<TrayIcon> tray_icon;
    bool tray_warning_shown = false;
    bool is_closing = false;
    tk::Timer unmap_minimize_after_id;
    tk::Timer map_refresh_idle;
    tk::Timer start_minimized_after_id;
    // Tray menu posts that arrive after the controller is gone do nothing.
    std::shared_ptr<int> tray_alive = std::make_shared<int>(0);
};

}  // namespace corvanta
