// Timers, idle callbacks and callbacks at the first press of a key or button
// on the UI thread, with handles that cancel them, and debouncers keyed by
// widget path (a new request replaces the pending one; destroying the widget
// cancels it). UI thread only. Callback exceptions are reported, never passed
// into Tcl.
//
// The one rule for timers: a Timer handle owns its callback. Dropping the
// handle cancels the callback, so whoever wants it to run keeps the handle: a
// component member, or the component's tk::Scope (scope.after(...)).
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

// The one handle on one scheduled callback; dropping it (or assigning another
// timer to it) cancels the callback.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }
    // Safe to call at any time, also from inside the callback itself.
    void cancel() noexcept;
    bool pending() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

// Runs fn once after ms milliseconds (0: at the next turn of the event loop).
[[nodiscard]] Timer after(Interp& interp, int ms, std::function<void()> fn);
// Runs fn once when the event loop is next idle.
[[nodiscard]] Timer after_idle(Interp& interp, std::function<void()> fn);
// Runs fn once at the next press of a key or mouse button on any of the
// toolkit's windows, before the toolkit handles it (its bindings, the focus,
// the input method): what the press opens finds fn done.
[[nodiscard]] Timer on_next_press(Interp& interp, std::function<void()> fn);
// Runs fn after ms milliseconds unless the same widget and key ask again first,
// which starts the wait anew. False (nothing scheduled) when the widget does not exist.
bool debounce(Interp& interp, const std::string& widget, std::string_view key, int ms,
              std::function<void()> fn);
// How many timers, idle and press callbacks are pending on the interpreter.
std::size_t pending_timer_count(Interp& interp);

}  // namespace corvanta::tk
