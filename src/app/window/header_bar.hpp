// The header bar: the application icon, name, an elided subtitle, the version
// and the five action buttons (start/stop, presets, settings, tray, About).
// Packed across the top of the root window by build_ui; its widgets and
// registrations go with it (Component). UI thread only.
#pragma once

#include <string>

#include "app/shell/component.hpp"

namespace corvanta {

class HeaderBar : public Component {
public:
    using Component::Component;
    // Builds the bar and packs it at the top of parent; returns its frame.
    tk::Widget build(const tk::Widget& parent);
    // Shows the tray button while minimize_to_tray_var is on, removes it otherwise.
    void update_actions_visibility();

    tk::Widget frame, subtitle_label, version_label;
    tk::Widget start_button, preset_button, settings_button, tray_button, about_button;
};

}  // namespace corvanta
