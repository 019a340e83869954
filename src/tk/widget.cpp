/*
 * Implements the Widget handle by building Tcl command words and passing them to the interpreter:
 * the widget's path comes first for its own commands, or after "winfo", "grid", "pack" or "wm" for
 * the others. with_options flattens options into name and value word pairs, and whole parses
 * numeric winfo answers. try_configure, exists, is_shown, make_transient_if_shown and destroy turn
 * failures into false or nothing; every other call lets the interpreter's exception reach the
 * caller. create_widget names unnamed widgets from a counter kept on the interpreter's core.
 */
#include "tk/widget.hpp"

#include <cstdlib>

#include "tk/core.hpp"
#include "tk/wm.hpp"

namespace corvanta::tk {

namespace {

// Appends each option as two words, name then value, so {".b", "configure"} with {"-text",
// "Start"} runs ".b configure -text Start"; the reserve allows two words per option.
std::vector<Arg> with_options(std::vector<Arg> words, const Opts& options) {
    words.reserve(words.size() + options.size() * 2);
    for (const Opt& option : options) {
        words.emplace_back(option.name);
        words.push_back(option.value);
    }
    return words;
}

// Reads a leading base-10 integer and ignores trailing text, so "82x" gives 82; text with no
// leading digits, such as "", gives 0.
int whole(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : static_cast<int>(value);
}

}  // namespace

// Avoids a doubled dot under the root: "." with "ok" gives ".ok", and ".f" with "ok" gives
// ".f.ok".
std::string Widget::child_path(std::string_view name) const {
    return path_ == "." ? "." + std::string(name) : path_ + "." + std::string(name);
}

// Puts the path first, so {"cget", "-text"} on ".f.ok" runs ".f.ok cget -text"; the reserve adds
// one slot for the path.
std::string Widget::call(std::initializer_list<Arg> words) const {
    std::vector<Arg> all;
    all.reserve(words.size() + 1);
    all.emplace_back(path_);
    all.insert(all.end(), words.begin(), words.end());
    return interp_->call(all);
}

std::string Widget::call(const std::vector<Arg>& words) const {
    std::vector<Arg> all;
    all.reserve(words.size() + 1);
    all.emplace_back(path_);
    all.insert(all.end(), words.begin(), words.end());
    return interp_->call(all);
}

const Widget& Widget::configure(const Opts& options) const {
    interp_->call(with_options({path_, "configure"}, options));
    return *this;
}

// configure throws on an unknown option or a widget that is gone; any exception becomes false.
bool Widget::try_configure(const Opts& options) const noexcept {
    try {
        configure(options);
        return true;
    } catch (...) {
        return false;
    }
}

std::string Widget::cget(std::string_view option) const { return call({"cget", option}); }

// An unset handle is answered without calling Tcl; "winfo exists" gives "1" or "0", and a failing
// call also counts as not existing.
bool Widget::exists() const noexcept {
    if (!is_set()) return false;
    try {
        return interp_->call({"winfo", "exists", path_}) == "1";
    } catch (...) {
        return false;
    }
}

// Each size, position and screen call gives 0 when winfo answers with text that has no leading
// number.
int Widget::width() const { return whole(interp_->call({"winfo", "width", path_})); }
int Widget::height() const { return whole(interp_->call({"winfo", "height", path_})); }
int Widget::reqwidth() const { return whole(interp_->call({"winfo", "reqwidth", path_})); }
int Widget::reqheight() const { return whole(interp_->call({"winfo", "reqheight", path_})); }
int Widget::rootx() const { return whole(interp_->call({"winfo", "rootx", path_})); }
int Widget::rooty() const { return whole(interp_->call({"winfo", "rooty", path_})); }
int Widget::screenwidth() const { return whole(interp_->call({"winfo", "screenwidth", path_})); }
int Widget::screenheight() const { return whole(interp_->call({"winfo", "screenheight", path_})); }
bool Widget::ismapped() const { return interp_->call({"winfo", "ismapped", path_}) == "1"; }
std::string Widget::winfo_class() const { return interp_->call({"winfo", "class", path_}); }
Widget Widget::toplevel() const { return Widget(*interp_, interp_->call({"winfo", "toplevel", path_})); }

// winfo parent answers "" for the root, which becomes a default, unset handle.
Widget Widget::parent() const {
    std::string up = interp_->call({"winfo", "parent", path_});
    return up.empty() ? Widget() : Widget(*interp_, std::move(up));
}

std::string Widget::manager() const { return interp_->call({"winfo", "manager", path_}); }
bool Widget::viewable() const { return interp_->call({"winfo", "viewable", path_}) == "1"; }

std::vector<Widget> Widget::children() const {
    std::vector<Widget> out;
    for (std::string& path : interp_->call_list({"winfo", "children", path_})) out.emplace_back(*interp_, std::move(path));
    return out;
}

const Widget& Widget::grid(const Opts& options) const {
    interp_->call(with_options({"grid", "configure", path_}, options));
    return *this;
}

const Widget& Widget::grid_remove() const {
    interp_->call({"grid", "remove", path_});
    return *this;
}

const Widget& Widget::grid_forget() const {
    interp_->call({"grid", "forget", path_});
    return *this;
}

const Widget& Widget::pack(const Opts& options) const {
    interp_->call(with_options({"pack", "configure", path_}, options));
    return *this;
}

const Widget& Widget::pack_forget() const {
    interp_->call({"pack", "forget", path_});
    return *this;
}

const Widget& Widget::grid_columnconfigure(int index, const Opts& options) const {
    interp_->call(with_options({"grid", "columnconfigure", path_, index}, options));
    return *this;
}

const Widget& Widget::grid_rowconfigure(int index, const Opts& options) const {
    interp_->call(with_options({"grid", "rowconfigure", path_, index}, options));
    return *this;
}

// Registers fn under a command name tied to this widget's path, then sets the option to that name
// so Tk runs it.
const Widget& Widget::set_command_fn(std::string_view option, CommandFn fn) const {
    const std::string name = widget_command_fn(*interp_, path_, std::move(fn));
    interp_->call({path_, "configure", option, name});
    return *this;
}

// try_call absorbs the failure when the widget is already gone.
void Widget::destroy() const noexcept {
    if (!is_set()) return;
    interp_->try_call({"destroy", path_});
}

// exists is checked first, so a destroyed window gives false at once; ismapped and wm state can
// still throw and are caught below. A mapped window in the state "iconic" gives false.
bool is_shown(const Widget& toplevel) noexcept {
    if (!toplevel.exists()) return false;
    try {
        if (!toplevel.ismapped()) return false;
        const std::string state = wm::state(toplevel);
        return state == "normal" || state == "zoomed";
    } catch (...) {
        return false;
    }
}

// The && stops early, so wm transient runs only when owner is shown, and its success is the
// result.
bool make_transient_if_shown(const Widget& window, const Widget& owner) noexcept {
    return is_shown(owner) && window.interp().try_call({"wm", "transient", window.path(), owner.path()});
}

Widget create_widget(const Widget& parent, std::string_view type, std::string_view name, const Opts& options) {
    Interp& interp = parent.interp();
    // The pre-increment makes a fresh name "w" plus the counter's next value, "w1" when it starts
    // at 0.
    const std::string own_name = name.empty() ? "w" + std::to_string(++interp.core()->next_id) : std::string(name);
    const std::string path = parent.child_path(own_name);
    interp.call(with_options({type, path}, options));
    return Widget(interp, path);
}

}  // namespace corvanta::tk
