/*
 * Keeps the handles a component registers and drops them on release. Each handle undoes its own
 * registration as it is destroyed. Fired or cancelled timers are pruned before each new one is
 * added, so they do not pile up.
 */
#include "tk/scope.hpp"

#include <algorithm>

namespace corvanta::tk {

void Scope::prune_timers() {
    // Dropping these Timers cancels nothing, since they are no longer pending.
    std::erase_if(timers_, [](const Timer& timer) { return !timer.pending(); });
}

void Scope::after(int ms, std::function<void()> fn) {
    prune_timers();
    timers_.push_back(tk::after(*interp_, ms, std::move(fn)));
}

void Scope::after_idle(std::function<void()> fn) {
    prune_timers();
    timers_.push_back(tk::after_idle(*interp_, std::move(fn)));
}

void Scope::release() noexcept {
    // Each list is moved out first: releasing may run code that registers again.
    auto timers = std::move(timers_);
    timers.clear();
    auto bindings = std::move(bindings_);
    while (!bindings.empty()) bindings.pop_back();
    auto traces = std::move(traces_);
    traces.clear();
    auto commands = std::move(commands_);
    commands.clear();
    auto kept = std::move(kept_);
    kept.clear();
}

Scope::Counts Scope::counts() const {
    Counts counts;
    counts.bindings = bindings_.size();
    counts.commands = commands_.size();
    counts.traces = traces_.size();
    counts.timers = static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer& timer) { return timer.pending(); }));
    return counts;
}

}  // namespace corvanta::tk
