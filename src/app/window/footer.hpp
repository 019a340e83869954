// The footer: a rule, the status line and the "Error Log" button. Packed
// across the bottom of the root window by build_ui; its widgets go with it
// (Component). UI thread only.
#pragma once

#include "app/shell/component.hpp"

namespace corvanta {

class Footer : public Component {
public:
    using Component::Component;
    // Builds the footer and packs it at the bottom of parent; returns its frame.
    tk::Widget build(const tk::Widget& parent);

    tk::Widget frame, status_label, error_log_button;
};

}  // namespace corvanta
