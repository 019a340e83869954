// tk::Scope: the owner of what one component registers with the toolkit —
// variable traces, timers, bindings (also on class tags, "all" and the root),
// commands and anything else that must go with the component. release() (and
// the destructor) takes all of it back, in reverse kind order: timers first,
// then bindings, traces, commands, kept values. A component releases its scope
// when it is destroyed or rebuilt. UI thread only; registration throws TclError
// where the toolkit refuses, release never throws.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tk/command.hpp"
#include "tk/timer.hpp"
#include "tk/variable.hpp"

namespace corvanta::tk {

class Interp;

class Scope {
public:
    explicit Scope(Interp& interp) : interp_(&interp) {}
    ~Scope() { release(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    Interp& interp() const { return *interp_; }

    // A binding on any tag, removed again (exactly what it added) on release.
    template <class F>
    void bind(std::string_view tag, std::string_view event, F&& fn, const std::vector<std::string>& fields = {},
              BindMode mode = BindMode::add) {
        bindings_.push_back(bind_owned_fn(*interp_, tag, event, to_command_fn(std::forward<F>(fn)), fields, mode));
    }
    // A Tcl command; returns its name.
    template <class F>
    std::string command(F&& fn) {
        commands_.push_back(create_command(*interp_, std::forward<F>(fn)));
        return commands_.back()->name();
    }
    // A write trace on a variable (which must outlive the scope or be released first).
    void trace(Variable& variable, std::function<void()> fn) { traces_.push_back(variable.trace_write(std::move(fn))); }
    // Timers kept until they fire or the scope is released. For one that is
    // cancelled or re-armed by name, keep a tk::Timer member instead.
    void after(int ms, std::function<void()> fn);
    void after_idle(std::function<void()> fn);
    // Keeps any value (a shared resource, a helper object) until release.
    void keep(std::any value) { kept_.push_back(std::move(value)); }

    void release() noexcept;

    struct Counts {
        std::size_t bindings = 0, commands = 0, traces = 0, timers = 0;
    };
    // What is held now (pending timers only).
    Counts counts() const;

private:
    void prune_timers();

    Interp* interp_;
    std::vector<Timer> timers_;
    std::vector<Binding> bindings_;
    std::vector<TraceHandle> traces_;
    std::vector<std::unique_ptr<Command>> commands_;
    std::vector<std::any> kept_;
};

}  // namespace corvanta::tk
