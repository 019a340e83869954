#include "tk/timer.hpp"

#include "tk/core.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {

namespace detail {

struct TimerState {
    std::weak_ptr<Core> core;
    std::function<void()> fn;
    Tcl_TimerToken token = nullptr;
    bool idle = false;
    bool pending = true;
};

namespace {

void fire(ClientData data) {
    auto* raw = static_cast<TimerState*>(data);
    auto core = raw->core.lock();
    if (!core) return;
    auto it = core->timers.find(raw);
    if (it == core->timers.end()) return;
    std::shared_ptr<TimerState> state = std::move(it->second);
    core->timers.erase(it);
    state->pending = false;
    std::function<void()> fn = std::move(state->fn);
    if (fn) guarded(*core, state->idle ? "idle callback" : "timer", [&] { fn(); });
}

void unschedule(TimerState& state) {
    if (!state.pending) return;
    state.pending = false;
    if (state.idle) {
        Tcl_CancelIdleCall(fire, &state);
    } else {
        Tcl_DeleteTimerHandler(state.token);
    }
}

std::shared_ptr<TimerState> schedule(Interp& interp, int ms, bool idle, std::function<void()> fn) {
    Core& core = *interp.core();
    auto state = std::make_shared<TimerState>();
    state->core = interp.core();
    state->fn = std::move(fn);
    state->idle = idle;
    if (!core.usable()) {
        state->pending = false;
        return state;
    }
    core.timers.emplace(state.get(), state);
    if (idle) {
        Tcl_DoWhenIdle(fire, state.get());
    } else {
        state->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, fire, state.get());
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
    if (!state_ || !state_->pending) return;
    auto core = state_->core.lock();
    if (!core) return;
    detail::unschedule(*state_);
    core->timers.erase(state_.get());
    state_->fn = nullptr;
}

bool Timer::pending() const { return state_ && state_->pending; }

Timer after(Interp& interp, int ms, std::function<void()> fn) {
    return Timer(detail::schedule(interp, ms, false, std::move(fn)));
}

Timer after_idle(Interp& interp, std::function<void()> fn) {
    return Timer(detail::schedule(interp, 0, true, std::move(fn)));
}

bool debounce(Interp& interp, const std::string& widget, std::string_view key, int ms,
              std::function<void()> fn) {
    const std::string property = "_debounce:" + std::string(key);
    WidgetProperties& props = interp.widgets();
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

std::size_t pending_timer_count(Interp& interp) { return interp.core()->timers.size(); }

}  // namespace corvanta::tk
