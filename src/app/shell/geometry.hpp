// Sizes and places of the main window and the dialogs: the dialog size roles,
// normalising to a screen, centring on an owner, and the initial main window
// size. Pure functions; the controller's geometry section applies them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_tools.hpp"
#include "platform/monitors.hpp"

namespace corvanta {

struct DialogSizePreset {
    int width = 0, height = 0, min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    bool operator==(const DialogSizePreset&) const = default;
};
// "help", "compact", and "default" for any other role, for a screen of sw x sh.
DialogSizePreset get_dialog_size_preset(std::string_view role, int sw, int sh);

struct NormalizedSize {
    int width = 0, height = 0, min_width = 0, min_height = 0;
    bool operator==(const NormalizedSize&) const = default;
};
NormalizedSize normalize_dialog_size(int sw, int sh, int width, int height, int min_width, int min_height,
                                     int max_width, int max_height);

struct Point {
    int x = 0, y = 0;
};
// The top-left corner of a window of width x height on the screen: centred on
// the owner's centre and kept on the screen, or centred on the screen.
Point dialog_position(int width, int height, const ScreenBounds& screen, std::optional<Point> owner_centre);

// The main window's first geometry on a screen area ("WxH+X+Y").
std::string initial_window_geometry(const ScreenBounds& screen, DesktopSystem system);

// "WxH+X+Y" with negative positions written as the toolkit does ("+-1600").
std::string geometry_text(int width, int height, int x, int y);

}  // namespace corvanta
