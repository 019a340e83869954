// The main layout: the body between header and footer that holds the queue
// panel, the options notebook and the results panel, and its column
// arrangement. Built by CorvantaApp::build_ui. UI thread only.
#pragma once

#include "app/shell/component.hpp"

namespace corvanta {

class MainLayout : public Component {
public:
    using Component::Component;
    // Builds the body frame inside the root and returns it (placed in row 1).
    tk::Widget build(const tk::Widget& root);

    tk::Widget body;
};

}  // namespace corvanta
