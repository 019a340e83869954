// The pointer and focus routing's own state. Only shell/pointer_focus.cpp and
// the controller's own file include it.
#pragma once

#include <set>
#include <string>

#include "app/corvanta_app.hpp"
#include "platform/desktop_tools.hpp"

namespace corvanta {

struct CorvantaApp::PointerSection {
    double darwin_wheel_accumulator = 0.0;
    // The platform whose wheel steps apply.
    DesktopSystem platform_kind = current_desktop_system();
    std::set<std::string> styled_popdown_lists;
};

}  // namespace corvanta
