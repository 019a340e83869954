// Linux and macOS: no tray service in this build; the window is minimised instead.
#include <stdexcept>

#include "platform/tray.hpp"

namespace corvanta {

bool tray_available() { return false; }

std::string tray_service_name() { return "a system tray host"; }

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec&) {
    throw std::runtime_error("System tray support is not available on this system.");
}

}  // namespace corvanta
