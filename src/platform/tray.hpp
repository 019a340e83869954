// A notification-area (tray) icon with a small menu, where the desktop offers
// one: Windows has it; on Linux and macOS this build has no tray service and
// tray_available() is false (the program minimises its window there instead).
//
// Threads: create and stop from the UI thread. The icon runs its own message
// loop on a background thread, and menu actions are called on that thread: an
// action must only post its work to the UI thread. After stop() returns no
// action runs any more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/png_pixels.hpp"

namespace corvanta {

// The tray picture: the PNG converted to RGBA at its own size; without a
// readable file a 64 x 64 square of #1f2937 with a #f59e0b square from (12, 12)
// to (52, 52), both corners included.
RgbaImage tray_icon_image(const std::filesystem::path& png = {});
RgbaImage tray_fallback_image();

struct TrayMenuItem {
    std::string label;
    std::function<void()> action;
};

struct TrayIconSpec {
    std::string identifier;  // "corvanta"
    RgbaImage image;
    std::string title;  // shown as the tooltip
    std::vector<TrayMenuItem> menu;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Removes the icon and ends its loop; safe to call twice. The destructor stops too.
    virtual void stop() = 0;
};

// Whether this system has a tray service the program can use.
bool tray_available();
// The name of what is missing when tray_available() is false, for the
// "install ..." hint of the status line.
std::string tray_service_name();

// Shows the icon; throws std::runtime_error with the system's reason when the
// icon cannot be created (and always where tray_available() is false).
std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec);

}  // namespace corvanta
