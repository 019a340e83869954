// The controller's desktop hooks: the tray service (tests put in their own)
// and how the main window ends. Include it to replace one of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/corvanta_app.hpp"
#include "platform/tray.hpp"

namespace corvanta {

struct CorvantaApp::DesktopHooks {
    std::function<bool()> tray_available = &corvanta::tray_available;
    std::function<std::string()> tray_service_name = &corvanta::tray_service_name;
    std::function<std::unique_ptr<TrayIcon>(const TrayIconSpec&)> create_tray_icon =
        &corvanta::create_tray_icon;
    std::function<void()> destroy_root;  // unset: destroy the root window
};

}  // namespace corvanta
