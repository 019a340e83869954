#include "support/private_desktop.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/process.hpp"
#include "support/fake_tools.hpp"

namespace corvanta::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the server names on standard output: its display number.
struct ServerNumber {
    std::mutex lock;
    std::string number;
};

// Whether a server answers on a display's socket.
bool socket_answers(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// Removes the socket (and a lock file, where the server made one) of a display
// whose server has gone: it removes them itself when it is stopped, but not
// when it is killed. A display some other server has taken since is left alone.
void remove_server_files(const std::string& number) {
    if (number.empty()) return;
    const fs::path socket_path = "/tmp/.X11-unix/X" + number;
    const fs::path lock_file = "/tmp/.X" + number + "-lock";
    std::error_code ignored;
    if (fs::exists(socket_path, ignored) && !socket_answers(socket_path)) fs::remove(socket_path, ignored);
    if (fs::exists(lock_file, ignored)) {
        std::ifstream in(lock_file);
        long pid = 0;
        const bool named = static_cast<bool>(in >> pid) && pid > 0;
        if (!named || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) fs::remove(lock_file, ignored);
    }
}

}  // namespace

PrivateDesktop::PrivateDesktop() {
    // The server picks a free display itself and names it on standard output.
    // The record is shared with the server's thread, which outlives this constructor.
    const auto named_number = std::make_shared<ServerNumber>();
    server_ = std::thread([this, named_number] {
        ProcessOptions options;
        options.cancel_event = stop_;
        options.terminate_grace = 2000ms;
        options.on_stdout_line = [named_number](const std::string& line) {
            std::lock_guard guard(named_number->lock);
            if (named_number->number.empty()) named_number->number = line;
        };
        run_process({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options);
    });
    const bool named = wait_until([&] {
        std::lock_guard guard(named_number->lock);
        return !named_number->number.empty();
    }, 30s);
    if (!named) {
        stop_->set();
        server_.join();
        throw std::runtime_error("the private X server did not start");
    }
    {
        std::lock_guard guard(named_number->lock);
        display_ = ":" + named_number->number;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    // A manager that gives up (the server not yet answering it on a busy
    // machine) is started again, a few times.
    window_manager_ = std::thread([this] {
        ProcessOptions options;
        options.cancel_event = stop_;
        options.terminate_grace = 2000ms;
        for (int start = 0; start < 3 && !stop_->is_set(); ++start) run_process({"openbox"}, options);
    });
    // The manager is ready once it names its check window on the root.
    const bool managed = wait_until([this] {
        ProcessOptions probe_options;
        probe_options.timeout = 5000ms;
        const ProcessResult probe =
            run_process({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"}, probe_options);
        return probe.ok() && probe.stdout_text.find("window id") != std::string::npos;
    }, 30s);
    if (!managed) {
        stop();
        throw std::runtime_error("the window manager did not start on " + display_);
    }
}

PrivateDesktop::~PrivateDesktop() { stop(); }

void PrivateDesktop::stop() {
    if (!server_.joinable()) return;
    stop_->set();
    if (window_manager_.joinable()) window_manager_.join();
    server_.join();
    remove_server_files(display_.empty() ? std::string() : display_.substr(1));
}

PrivateDesktop& private_desktop() {
    // Never destroyed: the program's interpreter stays connected to it until the
    // very end. Both programs are stopped at exit, after the tests, so that the
    // server takes its socket with it.
    static PrivateDesktop* desktop = [] {
        auto* made = new PrivateDesktop;
        std::atexit([] { private_desktop().stop(); });
        return made;
    }();
    return *desktop;
}

}  // namespace corvanta::testing
