// The theme's own state. Only shell/theme.cpp and the controller's
// own file include it.
#pragma once

#include <future>
#include <string>

#include "app/corvanta_app.hpp"

namespace corvanta {

struct CorvantaApp::ThemeSection {
    // The system's theme, read on another thread from the loaded choice on while
    // the next start-up steps run, for the first style build; empty once taken.
    std::future<std::string> system_theme_reading;
};

}  // namespace corvanta
