// Tcl commands that run C++ callbacks, and event bindings on top of them.
// A callback gets its words as UTF-8 texts and may ask Tcl to "break" (stop the
// binding tags that follow). Exceptions never reach Tcl: they are reported and
// the command returns normally. UI thread only; registration throws TclError.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvanta::tk {

class Interp;
namespace detail {
struct Core;
}

using Words = std::vector<std::string>;

// What a callback hands back to Tcl: a result text, or a break.
struct Reply {
    std::string value;
    bool stop = false;

    static Reply break_chain() { return Reply{{}, true}; }
};

using CommandFn = std::function<Reply(const Words& words)>;

// Accepts callbacks with or without the words and with or without a Reply.
template <class F>
CommandFn to_command_fn(F&& f) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Fn&, const Words&>) {
        using R = std::invoke_result_t<Fn&, const Words&>;
        if constexpr (std::is_void_v<R>) {
            return [fn = Fn(std::forward<F>(f))](const Words& words) mutable {
                fn(words);
                return Reply{};
            };
        } else {
            return [fn = Fn(std::forward<F>(f))](const Words& words) mutable { return Reply{fn(words)}; };
        }
    } else {
        using R = std::invoke_result_t<Fn&>;
        if constexpr (std::is_void_v<R>) {
            return [fn = Fn(std::forward<F>(f))](const Words&) mutable {
                fn();
                return Reply{};
            };
        } else {
            return [fn = Fn(std::forward<F>(f))](const Words&) mutable { return Reply{fn()}; };
        }
    }
}

// Owns one Tcl command; destroying the handle deletes the command.
class Command {
public:
    Command(std::shared_ptr<detail::Core> core, std::string name)
        : core_(std::move(core)), name_(std::move(name)) {}
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();
    const std::string& name() const { return name_; }

private:
    std::shared_ptr<detail::Core> core_;
    std::string name_;
};

std::unique_ptr<Command> create_command_fn(Interp& interp, CommandFn fn, std::string_view prefix = "cmd");
// A command that lives as long as the widget (deleted when it is destroyed).
// Throws TclError when there is no such widget.
std::string widget_command_fn(Interp& interp, const std::string& widget, CommandFn fn);

template <class F>
std::unique_ptr<Command> create_command(Interp& interp, F&& f) {
    return create_command_fn(interp, to_command_fn(std::forward<F>(f)));
}
template <class F>
std::string widget_command(Interp& interp, const std::string& widget, F&& f) {
    return widget_command_fn(interp, widget, to_command_fn(std::forward<F>(f)));
}

enum class BindMode {
    add,      // appended to what the tag already has for the event
    replace,  // takes the place of it
};

// Binds a callback to a tag (a widget path, a class name or "all") and event.
// fields are event substitutions such as "%W" or "%D", handed to the callback
// as its words. The callback's command lives as long as the widget, or, for
// other tags, until the binding is replaced or the interpreter goes.
// Returns the command name.
std::string bind_fn(Interp& interp, std::string_view tag, std::string_view event, CommandFn fn,
                    const std::vector<std::string>& fields = {}, BindMode mode = BindMode::add);

template <class F>
std::string bind(Interp& interp, std::string_view tag, std::string_view event, F&& f,
                 const std::vector<std::string>& fields = {}, BindMode mode = BindMode::add) {
    return bind_fn(interp, tag, event, to_command_fn(std::forward<F>(f)), fields, mode);
}

// Takes exactly the script that bind() added for command off the tag's event
// (other scripts on it stay) and deletes a command kept for a class or "all"
// tag. False when the binding was not there. Never throws.
bool unbind(Interp& interp, std::string_view tag, std::string_view event, std::string_view command) noexcept;

// A binding owned by its handle. Dropping the handle (or release()) removes
// exactly what it added; a replacing binding puts back the script it replaced
// when nothing else was added since. Its command goes with it.
class Binding {
public:
    Binding() = default;
    Binding(Binding&& other) noexcept;
    Binding& operator=(Binding&& other) noexcept;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() { release(); }
    void release() noexcept;
    bool active() const { return command_ != nullptr; }
    const std::string& tag() const { return tag_; }
    const std::string& event() const { return event_; }

private:
    friend Binding bind_owned_fn(Interp&, std::string_view, std::string_view, CommandFn,
                                 const std::vector<std::string>&, BindMode);
    Interp* interp_ = nullptr;
    std::string tag_, event_, script_, replaced_;
    bool replacing_ = false;
    std::unique_ptr<Command> command_;
};

[[nodiscard]] Binding bind_owned_fn(Interp& interp, std::string_view tag, std::string_view event, CommandFn fn,
                                    const std::vector<std::string>& fields = {}, BindMode mode = BindMode::add);

}  // namespace corvanta::tk
