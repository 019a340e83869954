// The Tcl interpreter with Tk loaded at run time, and calls into it.
// Create, call and destroy on one thread (the UI thread); post() may be called
// from any thread. Start-up throws ToolkitMissing when Tk is not installed and
// TclError for any other failure (no display, for one); calls throw TclError.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tk/obj.hpp"

struct Tcl_Interp;

namespace corvanta::tk {

namespace detail {
struct Core;
}
class WidgetProperties;

// A Tcl error; what() is the interpreter's message.
class TclError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The toolkit package cannot be found or its library cannot be loaded.
class ToolkitMissing : public TclError {
public:
    using TclError::TclError;
};

// Starts the Tcl library for the process (once; an interpreter's start does it
// otherwise). It sets the process locale, so a program with more threads calls
// it first, while it has only the one.
void start_toolkit_library();

struct StartOptions {
    // The toolkit package to load.
    std::string toolkit = "Tk";
    // The X display; empty takes the environment's.
    std::string display;
    // The application name (its capitalised form is the class of the root window).
    std::string app_name = "corvanta";
};

class Interp {
public:
    explicit Interp(const StartOptions& options = {});
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // Runs one command built from its words and returns its result as UTF-8.
    std::string call(std::initializer_list<Arg> words);
    std::string call(const std::vector<Arg>& words);
    Obj call_obj(const std::vector<Arg>& words);
    // The result split as a list.
    std::vector<std::string> call_list(std::initializer_list<Arg> words);
    // Like call, but a Tcl error gives false instead of an exception.
    bool try_call(std::initializer_list<Arg> words) noexcept;
    // Runs a script written in this program. Never pass outside text here.
    std::string eval(std::string_view fixed_script);

    // Loads an optional package; false when it is missing or fails to load.
    bool require_package(std::string_view name);

    // Queues fn to run on the interpreter's thread, in posting order per thread.
    // Work posted once the interpreter is shutting down is dropped. Any thread.
    void post(std::function<void()> fn);

    // Handles one event; with wait, blocks until there is one. False when none was handled.
    bool do_one_event(bool wait);
    // Handles every pending event without blocking.
    void process_pending();
    // The event loop: returns once every main window is destroyed.
    void run();

    // Where callback exceptions go (stderr by default). UI thread.
    void set_callback_error_handler(std::function<void(const std::string&)> handler);

    WidgetProperties& widgets() { return *widgets_; }
    Tcl_Interp* raw() const;
    const std::shared_ptr<detail::Core>& core() const { return core_; }

private:
    std::shared_ptr<detail::Core> core_;
    std::unique_ptr<WidgetProperties> widgets_;
};

}  // namespace corvanta::tk
