// The results panel: the processing results table and the automation table.
// Built by build_ui inside the body or the root; its widgets and registrations
// go with it (Component). UI thread only.
#pragma once

#include "app/shell/component.hpp"

namespace corvanta {

class ResultsPanel : public Component {
public:
    using Component::Component;
    // Builds the widgets inside parent and returns the outermost frame (not yet placed).
    tk::Widget build(const tk::Widget& parent);

    tk::Widget frame;
};

}  // namespace corvanta
