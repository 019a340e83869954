#include "support/private_desktop.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/process.hpp"
#include "support/fake_tools.hpp"

namespace corvanta::testing {

using namespace std::chrono_literals;

PrivateDesktop::PrivateDesktop() {
    // The server picks a free display itself and names it on standard output.
    std::mutex lock;
    std::string number;
    server_ = std::thread([this, &lock, &number] {
        ProcessOptions options;
        options.cancel_event = stop_;
        options.terminate_grace = 2000ms;
        options.on_stdout_line = [&lock, &number](const std::string& line) {
            std::lock_guard guard(lock);
            if (number.empty()) number = line;
        };
        run_process({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options);
    });
    const bool named = wait_until([&] {
        std::lock_guard guard(lock);
        return !number.empty();
    }, 30s);
    if (!named) {
        stop_->set();
        server_.join();
        throw std::runtime_error("the private X server did not start");
    }
    {
        std::lock_guard guard(lock);
        display_ = ":" + number;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    window_manager_ = std::thread([this] {
        ProcessOptions options;
        options.cancel_event = stop_;
        options.terminate_grace = 2000ms;
        run_process({"openbox"}, options);
    });
    // The manager is ready once it names its check window on the root.
    const bool managed = wait_until([this] {
        ProcessOptions quick;
        quick.timeout = 5000ms;
        const ProcessResult probe =
            run_process({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"}, quick);
        return probe.ok() && probe.stdout_text.find("window id") != std::string::npos;
    }, 30s);
    if (!managed) {
        stop_->set();
        window_manager_.join();
        server_.join();
        throw std::runtime_error("the window manager did not start on " + display_);
    }
}

PrivateDesktop::~PrivateDesktop() {
    stop_->set();
    if (window_manager_.joinable()) window_manager_.join();
    if (server_.joinable()) server_.join();
}

PrivateDesktop& private_desktop() {
    // Never destroyed: the program's interpreter stays connected to it until the
    // very end, and both programs die with this process.
    static PrivateDesktop* desktop = new PrivateDesktop;
    return *desktop;
}

}  // namespace corvanta::testing
