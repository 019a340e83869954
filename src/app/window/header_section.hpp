// The header's own state: the application icon, scaled on another thread from
// the first start-up step on, and the photo image made of it. Only
// window/header_bar.cpp and the controller's own file include it.
#pragma once

#include <future>
#include <string>

#include "app/corvanta_app.hpp"
#include "app/root.hpp"

namespace corvanta {

struct CorvantaApp::HeaderSection {
    // Taken by load_header_icon.
    std::future<IconPixels> header_icon_scaling;
    // The header icon photo image, "" when none was loaded.
    std::string header_icon_image;
};

}  // namespace corvanta
