// A private X server with a window manager (Xvfb and openbox) for the tests
// whose behaviour depends on one: minimising, restoring, window states. Start
// it before the program's first Tk interpreter; it points DISPLAY at itself and
// stops both programs when it goes, removing whatever the server left behind
// (its socket). The test thread only.
#pragma once

#include <string>
#include <thread>

#include "events.hpp"

namespace corvanta::testing {

class PrivateDesktop {
public:
    // Throws std::runtime_error when the server or the window manager does not come up.
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    const std::string& display() const { return display_; }
    // Stops the window manager and the server and removes the server's files; once.
    void stop();

private:
    CancelEventPtr stop_ = std::make_shared<CancelEvent>();
    std::thread server_, window_manager_;
    std::string display_;
};

// The one private desktop of a test program, made on first use and stopped
// when the program exits.
PrivateDesktop& private_desktop();

}  // namespace corvanta::testing
