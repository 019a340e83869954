/*
 * Schedules one-shot callbacks with Tcl timers, idle calls or a Tk generic event handler, each
 * tied to a shared TimerState. While a callback is scheduled, core.timers maps the state's address
 * to an owner of the state. Both fire and cancel look up that entry: fire runs the callback only
 * if the entry is still there, so removing it is how cancel and cancel_all_timers stop a callback.
 * The Timer handle holds a second owner and cancels when it is destroyed.
 */
#include "tk/timer.hpp"

#include "tk/core.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {

namespace detail {

enum class Wait { time, idle, press };

struct TimerState {
    std::weak_ptr<Core> core;
    std::function<void()> fn;
    Tcl_TimerToken token = nullptr;
    Wait wait = Wait::time;
    bool pending = true;
};

namespace {

void fire(ClientData data) {
    auto* raw = static_cast<TimerState*>(data);
    // The interpreter's core may be gone by now; then nothing runs.
    auto core = raw->core.lock();
    if (!core) return;
    auto it = core->timers.find(raw);
    if (it == core->timers.end()) return;
    // The state leaves the map and is marked done before fn runs, so a cancel from inside the
    // callback finds nothing pending.
    std::shared_ptr<TimerState> state = std::move(it->second);
    core->timers.erase(it);
    state->pending = false;
    // fn is moved out so the callback can drop its own handle while it runs.
    std::function<void()> fn = std::move(state->fn);
    const char* what = state->wait == Wait::idle    ? "idle callback"
                       : state->wait == Wait::press ? "press callback"
                                                    : "timer";
    if (fn) guarded(*core, what, [&] { fn(); });
}

// Sees every event the toolkit handles, ahead of all else; lets each through.
int on_event(ClientData data, XEvent* event) {
    // Returning 0 lets the toolkit go on to handle every event, the press included.
    if (event->type != KeyPress && event->type != ButtonPress) return 0;
    // The handler is removed before firing, so it fires for one press only.
    Tk_DeleteGenericHandler(on_event, data);
    fire(data);
    return 0;
}

void unschedule(TimerState& state) {
    // The state is marked done first, so a second call does nothing.
    if (!state.pending) return;
    state.pending = false;
    switch (state.wait) {
        case Wait::idle:
            Tcl_CancelIdleCall(fire, &state);
            break;
        case Wait::press:
            Tk_DeleteGenericHandler(on_event, &state);
            break;
        case Wait::time:
            Tcl_DeleteTimerHandler(state.token);
            break;
    }
}

std::shared_ptr<TimerState> schedule(Interp& interp, int ms, Wait wait, std::function<void()> fn) {
    Core& core = *interp.core();
    auto state = std::make_shared<TimerState>();
    state->core = interp.core();
    state->fn = std::move(fn);
    state->wait = wait;
    // When the core is no longer usable, the handle comes back not pending and nothing is
    // scheduled.
    if (!core.usable()) {
        state->pending = false;
        return state;
    }
    core.timers.emplace(state.get(), state);
    switch (wait) {
        case Wait::idle:
            Tcl_DoWhenIdle(fire, state.get());
            break;
        case Wait::press:
            Tk_CreateGenericHandler(on_event, state.get());
            break;
        case Wait::time:
            // A negative delay runs as 0.
            state->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, fire, state.get());
            break;
    }
    return state;
}

// Cancels its timer when the last copy goes (kept as a widget property).
struct ScopedTimer {
    Timer timer;
    ~ScopedTimer() { timer.cancel(); }
};

}  // namespace

void cancel_all_timers(Core& core) {
    // The map is moved out first, so code that runs while callbacks are dropped sees an empty map.
    auto timers = std::move(core.timers);
    core.timers.clear();
    for (auto& [raw, state] : timers) {
        unschedule(*state);
        state->fn = nullptr;
    }
}

}  // namespace detail

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Timer::cancel() noexcept {
    // Not pending covers fired, cancelled and never-scheduled timers alike.
    if (!state_ || !state_->pending) return;
    auto core = state_->core.lock();
    if (!core) return;
    detail::unschedule(*state_);
    core->timers.erase(state_.get());
    state_->fn = nullptr;
}

bool Timer::pending() const { return state_ && state_->pending; }

Timer after(Interp& interp, int ms, std::function<void()> fn) {
    return Timer(detail::schedule(interp, ms, detail::Wait::time, std::move(fn)));
}

Timer after_idle(Interp& interp, std::function<void()> fn) {
    return Timer(detail::schedule(interp, 0, detail::Wait::idle, std::move(fn)));
}

Timer on_next_press(Interp& interp, std::function<void()> fn) {
    return Timer(detail::schedule(interp, 0, detail::Wait::press, std::move(fn)));
}

bool debounce(Interp& interp, const std::string& widget, std::string_view key, int ms,
              std::function<void()> fn) {
    // Example: the key "save" gives the property "_debounce:save", one per widget and key.
    const std::string property = "_debounce:" + std::string(key);
    WidgetProperties& props = interp.widgets();
    // The earlier request is cancelled, so only the newest one can fire.
    if (const auto* existing = props.get<std::shared_ptr<detail::ScopedTimer>>(widget, property)) {
        (*existing)->timer.cancel();
    }
    auto scoped = std::make_shared<detail::ScopedTimer>();
    scoped->timer = after(interp, ms, std::move(fn));
    if (!props.set(widget, property, std::any(scoped))) {
        return false;  // scoped cancels the timer as it goes
    }
    return true;
}

// Entries leave the map when they fire or are cancelled, so its size counts the pending ones.
std::size_t pending_timer_count(Interp& interp) { return interp.core()->timers.size(); }

}  // namespace corvanta::tk
