// Timers and idle callbacks on the UI thread, with handles that cancel them,
// and debouncers keyed by widget path (a new request replaces the pending one;
// destroying the widget cancels it). UI thread only. Callback exceptions are
// reported, never passed into Tcl.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta::tk {

class Interp;

namespace detail {
struct TimerState;
}

// A handle on one scheduled callback. Copies share the callback; dropping the
// handle does not cancel it.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    // Safe to call at any time, also from inside the callback itself.
    void cancel();
    bool pending() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

// Runs fn once after ms milliseconds (0: at the next turn of the event loop).
Timer after(Interp& interp, int ms, std::function<void()> fn);
// Runs fn once when the event loop is next idle.
Timer after_idle(Interp& interp, std::function<void()> fn);
// Runs fn after ms milliseconds unless the same widget and key ask again first,
// which starts the wait anew. False (nothing scheduled) when the widget does not exist.
bool debounce(Interp& interp, const std::string& widget, std::string_view key, int ms,
              std::function<void()> fn);

}  // namespace corvanta::tk
