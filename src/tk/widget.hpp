// A widget handle (its path and interpreter) with the everyday calls, and the
// creation helpers for the ttk and classic widgets the interface uses. A handle
// owns nothing: copying it is free and the widget lives until destroyed. Every
// option value is passed as one word, never read as script. UI thread only;
// calls throw TclError where the toolkit refuses (try_* and exists() never throw).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tk/command.hpp"
#include "tk/interp.hpp"
#include "tk/obj.hpp"

namespace corvanta::tk {

// One option and its value: {"-text", "Start"}, {"-width", 20}.
struct Opt {
    std::string name;
    Arg value;
};
using Opts = std::vector<Opt>;

class Widget {
public:
    Widget() = default;
    Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    Interp& interp() const { return *interp_; }
    bool is_set() const { return interp_ != nullptr && !path_.empty(); }
    explicit operator bool() const { return is_set(); }
    bool operator==(const Widget& other) const { return path_ == other.path_; }

    // The path of a child of this widget ("." + name for the root).
    std::string child_path(std::string_view name) const;
    Widget child(std::string_view name) const { return Widget(*interp_, child_path(name)); }

    // Runs "<path> words...".
    std::string call(std::initializer_list<Arg> words) const;
    std::string call(const std::vector<Arg>& words) const;

    const Widget& configure(const Opts& options) const;
    bool try_configure(const Opts& options) const noexcept;
    std::string cget(std::string_view option) const;

    // True when the handle is set and the toolkit knows the widget.
    bool exists() const noexcept;
    int width() const;
    int height() const;
    int reqwidth() const;
    int reqheight() const;
    int rootx() const;
    int rooty() const;
    // The size of the screen the widget is on.
    int screenwidth() const;
    int screenheight() const;
    bool ismapped() const;
    std::string winfo_class() const;
    Widget toplevel() const;
    // The parent's handle; an unset one for the root.
    Widget parent() const;
    std::vector<Widget> children() const;
    // The geometry manager that places the widget ("grid", "pack", "canvas", ...), "" for none.
    std::string manager() const;
    // Mapped, and every ancestor up to its top-level mapped too.
    bool viewable() const;

    const Widget& grid(const Opts& options = {}) const;
    const Widget& grid_remove() const;
    const Widget& grid_forget() const;
    const Widget& pack(const Opts& options = {}) const;
    const Widget& pack_forget() const;
    // "grid columnconfigure / rowconfigure" of this container.
    const Widget& grid_columnconfigure(int index, const Opts& options) const;
    const Widget& grid_rowconfigure(int index, const Opts& options) const;

    // Sets -command to fn; the command lives as long as the widget.
    template <class F>
    const Widget& on_command(F&& fn) const {
        return set_command_fn("-command", to_command_fn(std::forward<F>(fn)));
    }
    // The same for another option that takes a command (-yscrollcommand, ...),
    // with the words Tk appends handed to fn.
    const Widget& set_command_fn(std::string_view option, CommandFn fn) const;
    template <class F>
    const Widget& set_command(std::string_view option, F&& fn) const {
        return set_command_fn(option, to_command_fn(std::forward<F>(fn)));
    }

    // A binding on this widget's own tag; it goes with the widget. For bindings
    // that must go earlier (class tags, "all", the root), use a tk::Scope.
    template <class F>
    const Widget& bind(std::string_view event, F&& fn, const std::vector<std::string>& fields = {},
                       BindMode mode = BindMode::add) const {
        tk::bind(*interp_, path_, event, std::forward<F>(fn), fields, mode);
        return *this;
    }

    // Destroys the widget and its children; nothing happens when it is gone.
    void destroy() const noexcept;

private:
    Interp* interp_ = nullptr;
    std::string path_;
};

// Runs a typed call where a failure is expected and harmless (a widget gone
// after a nested event loop, a window manager that refuses): the call's value,
// or nullopt when it threw. A call without a value gives true or false.
template <class F>
auto attempt(F&& call) noexcept {
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        try {
            call();
            return true;
        } catch (...) {
            return false;
        }
    } else {
        try {
            return std::optional<Result>(call());
        } catch (...) {
            return std::optional<Result>();
        }
    }
}

// The root window of an interpreter.
inline Widget root_widget(Interp& interp) { return Widget(interp, "."); }

// Whether a top-level window is on the screen: mapped, and in the state
// "normal" or "zoomed" (a maximised window reads "zoomed" on Windows and
// macOS). False for a withdrawn or iconified one and one that is gone.
bool is_shown(const Widget& toplevel) noexcept;
// Makes window a transient of owner (a top-level) while owner is shown. A
// transient of a withdrawn or iconified owner never maps, so then the window
// stands on its own. True when it became a transient.
bool make_transient_if_shown(const Widget& window, const Widget& owner) noexcept;

// Creates a widget of a Tk class command ("ttk::button", "canvas") under parent.
// An empty name takes a fresh one.
Widget create_widget(const Widget& parent, std::string_view type, std::string_view name, const Opts& options = {});

#define CORVANTA_TK_WIDGET_MAKER(fn, type)                                                    \
    inline Widget fn(const Widget& parent, std::string_view name, const Opts& options = {}) { \
        return create_widget(parent, type, name, options);                                    \
    }
CORVANTA_TK_WIDGET_MAKER(ttk_frame, "ttk::frame")
CORVANTA_TK_WIDGET_MAKER(ttk_label, "ttk::label")
CORVANTA_TK_WIDGET_MAKER(ttk_button, "ttk::button")
CORVANTA_TK_WIDGET_MAKER(ttk_entry, "ttk::entry")
CORVANTA_TK_WIDGET_MAKER(ttk_combobox, "ttk::combobox")
CORVANTA_TK_WIDGET_MAKER(ttk_checkbutton, "ttk::checkbutton")
CORVANTA_TK_WIDGET_MAKER(ttk_radiobutton, "ttk::radiobutton")
CORVANTA_TK_WIDGET_MAKER(ttk_scale, "ttk::scale")
CORVANTA_TK_WIDGET_MAKER(ttk_treeview, "ttk::treeview")
CORVANTA_TK_WIDGET_MAKER(ttk_scrollbar, "ttk::scrollbar")
CORVANTA_TK_WIDGET_MAKER(ttk_notebook, "ttk::notebook")
CORVANTA_TK_WIDGET_MAKER(ttk_labelframe, "ttk::labelframe")
CORVANTA_TK_WIDGET_MAKER(ttk_progressbar, "ttk::progressbar")
CORVANTA_TK_WIDGET_MAKER(scale, "scale")
CORVANTA_TK_WIDGET_MAKER(canvas, "canvas")
CORVANTA_TK_WIDGET_MAKER(toplevel, "toplevel")
CORVANTA_TK_WIDGET_MAKER(text, "text")
CORVANTA_TK_WIDGET_MAKER(listbox, "listbox")
CORVANTA_TK_WIDGET_MAKER(label, "label")
CORVANTA_TK_WIDGET_MAKER(frame, "frame")
#undef CORVANTA_TK_WIDGET_MAKER

}  // namespace corvanta::tk
