// The automation section's own state: the event log, the machine-wide choices
// the worker reads, and the logging controls' paths. Only window/automation.cpp
// and the controller's own file include it; the rules dialog and the
// other sections go through application_choices() and write_app_log().
#pragma once

#include <memory>
#include <string>

#include "app/corvanta_app.hpp"
#include "services/automation_worker.hpp"
#include "services/event_log.hpp"

namespace corvanta {

struct CorvantaApp::AutomationSection {
    EventLog event_log;
    // The machine-wide model and FFmpeg choices as the worker reads them.
    ApplicationChoicesSnapshot application_choices;
    // Posts from the worker that arrive after the controller is gone do nothing.
    std::shared_ptr<int> automation_alive = std::make_shared<int>(0);
    // Row id of the main automation table to its full cell texts.
    FullTextMap automation_full_values;
};

}  // namespace corvanta
