// The queue section's own state: the notice of files the last import left
// out, the timers of that notice and of the count line's flash. Only
// window/queue_panel.cpp and the controller's own file include it.
#pragma once

#include <memory>
#include <string>

#include "app/corvanta_app.hpp"
#include "tk/timer.hpp"

namespace corvanta {

struct CorvantaApp::QueueSection {
    std::string queue_import_notice;
    tk::Timer queue_notice_after_id;
    tk::Timer queue_count_flash_after_id;
    // A failure the opener reports after the controller is gone shows nothing.
    std::shared_ptr<int> queue_alive = std::make_shared<int>(0);
};

}  // namespace corvanta
