/*
 * Turns C++ callbacks into Tcl commands and attaches them to Tk bindings. Each command carries a
 * heap record that Tcl owns and frees through delete_record when the command is deleted. The C++
 * side holds a Command handle whose destruction deletes the command. bind_fn parks that handle in
 * the widget's properties or in Core::tag_commands, where unbind can drop it. bind_owned_fn
 * instead puts it in a Binding that removes its own script on release. A binding script is the
 * command name followed by its substitution fields, so one script line identifies one binding.
 */
#include "tk/command.hpp"

#include <stdexcept>

#include "tk/core.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {

namespace {

// This is the client data Tcl passes back to run_command; Tcl owns it from creation until
// delete_record.
struct CommandRecord {
    detail::Core* core;
    std::string name;
    std::shared_ptr<CommandFn> fn;
};

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* record = static_cast<CommandRecord*>(data);
    // Keep the callback and the core alive even if the callback deletes its own command.
    std::shared_ptr<CommandFn> fn = record->fn;
    detail::Core& core = *record->core;
    // Copied because a callback that deletes its own command makes Tcl free the record before the
    // callback returns.
    const std::string name = record->name;
    Reply reply;
    const bool ok = detail::guarded(core, name, [&] {
        Words words;
        words.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
        // objv[0] is the command name itself; the callback sees only the words after it.
        for (int i = 1; i < objc; ++i) words.push_back(detail::obj_text(objv[i]));
        reply = (*fn)(words);
    });
    if (!ok) {
        Tcl_ResetResult(interp);
        // A failed callback leaves an empty result and TCL_OK, so Tcl sees no error and the
        // binding chain goes on.
        return TCL_OK;
    }
    if (reply.stop) {
        Tcl_ResetResult(interp);
        // TCL_BREAK returned from a binding script stops Tk from running the bindings of the tags
        // that follow.
        return TCL_BREAK;
    }
    Tcl_SetObjResult(interp, detail::new_text_obj(reply.value));
    return TCL_OK;
}

void delete_record(ClientData data) { delete static_cast<CommandRecord*>(data); }

bool is_substitution(const std::string& field) {
    if (field.size() != 2 || field[0] != '%') return false;
    const char c = field[1];
    // The field must be exactly a percent sign and one letter or "#": "%W" and "%#" pass, "%%" and
    // "%Wx" do not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

std::string binding_script(const std::string& command, const std::vector<std::string>& fields) {
    for (const std::string& field : fields) {
        if (!is_substitution(field)) throw std::invalid_argument("not an event substitution: " + field);
    }
    std::string script = command;
    // Each field becomes one unquoted word that Tk replaces, e.g. "::corvanta::bind3 %W %D".
    for (const std::string& field : fields) script += " " + field;
    return script;
}

// Tk keeps the scripts added with "+" joined by line feeds.
std::vector<std::string> script_lines(const std::string& scripts) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = scripts.find('\n', start);
        // An empty text gives one empty line, and a trailing line feed gives an empty last line.
        lines.push_back(scripts.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The scripts without the first line that matches; found tells whether one did.
template <class Match>
std::string without_line(const std::string& scripts, Match&& matches, bool& found) {
    std::string out;
    bool first = true;
    found = false;
    for (const std::string& line : script_lines(scripts)) {
        // Only the first matching line is dropped; any duplicates after it stay.
        if (!found && matches(line)) {
            found = true;
            continue;
        }
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

}  // namespace

Command::~Command() {
    // After the interpreter is deleted its commands are already gone, so nothing is deleted then.
    if (core_ && core_->usable()) Tcl_DeleteCommand(core_->interp, name_.c_str());
}

std::unique_ptr<Command> create_command_fn(Interp& interp, CommandFn fn, std::string_view prefix) {
    detail::Core& core = *interp.core();
    if (!core.usable()) throw TclError("the interpreter is shut down");
    std::string name = detail::unique_name(core, prefix);
    // From here Tcl owns the record. The callback sits behind a shared_ptr so that run_command can
    // hold it across its own deletion.
    auto* record = new CommandRecord{&core, name, std::make_shared<CommandFn>(std::move(fn))};
    Tcl_CreateObjCommand(core.interp, name.c_str(), run_command, record, delete_record);
    // The handle shares the core, so its destructor can still check usable() after the Interp is
    // gone.
    return std::make_unique<Command>(interp.core(), std::move(name));
}

std::string widget_command_fn(Interp& interp, const std::string& widget, CommandFn fn) {
    std::shared_ptr<Command> command = create_command_fn(interp, std::move(fn), "wcmd");
    std::string name = command->name();
    // On failure, command is the only owner and goes out of scope as the exception leaves, which
    // deletes the new Tcl command.
    if (!interp.widgets().set(widget, "_command:" + name, std::any(command))) {
        throw TclError("bad window path name \"" + widget + "\"");
    }
    return name;
}

std::string bind_fn(Interp& interp, std::string_view tag, std::string_view event, CommandFn fn,
                    const std::vector<std::string>& fields, BindMode mode) {
    // Checks the fields before any command exists, so a bad field throws without leaving a stray
    // command.
    binding_script("", fields);
    std::shared_ptr<Command> command = create_command_fn(interp, std::move(fn), "bind");
    // The "+" goes inside the script; the substitutions are quoted by Tk itself.
    const std::string script = binding_script(command->name(), fields);
    // With add, the script goes in as "+script", which is Tk's form for appending to a tag's
    // existing bindings.
    interp.call({"bind", tag, event, mode == BindMode::add ? "+" + script : script});

    const std::string tag_text(tag);
    const bool widget_tag = !tag_text.empty() && tag_text.front() == '.';
    // A widget's own <Destroy> bindings run after its properties are erased:
    // their commands are kept apart, to go at the next idle moment.
    const std::string key =
        std::string(event == "<Destroy>" ? "_destroy_command:" : "_command:") + command->name();
    // set fails for a tag that is not an existing widget path; the command then falls through to
    // tag_commands.
    if (widget_tag && interp.widgets().set(tag_text, key, std::any(command))) {
        return command->name();
    }
    auto& owned = interp.core()->tag_commands[{tag_text, std::string(event)}];
    // Replacing drops the commands kept for earlier bindings of this pair, which deletes their Tcl
    // commands.
    if (mode == BindMode::replace) owned.clear();
    owned.push_back(command);
    return command->name();
}

bool unbind(Interp& interp, std::string_view tag, std::string_view event, std::string_view command) noexcept {
    try {
        const std::string current = interp.call({"bind", tag, event});
        const std::string name(command);
        bool found = false;
        // A line matches only the bare name or the name followed by a space and fields, so "cmd1"
        // does not match "cmd12 %W".
        const std::string kept = without_line(
            current, [&](const std::string& line) { return line == name || line.rfind(name + " ", 0) == 0; },
            found);
        if (found) interp.call({"bind", tag, event, kept});
        auto it = interp.core()->tag_commands.find({std::string(tag), std::string(event)});
        if (it != interp.core()->tag_commands.end()) {
            auto& owned = it->second;
            // Dropping the last shared_ptr deletes the Tcl command. Commands parked in widget
            // properties are left to the widget.
            std::erase_if(owned, [&](const std::shared_ptr<Command>& c) { return c->name() == command; });
            if (owned.empty()) interp.core()->tag_commands.erase(it);
        }
        // The result tells only whether the script was in Tk's binding, not whether a kept command
        // was found.
        return found;
    } catch (...) {
        return false;
    }
}

// The moved-from handle is left with a null command_, so its release() does nothing.
Binding::Binding(Binding&& other) noexcept
    : interp_(other.interp_),
      tag_(std::move(other.tag_)),
      event_(std::move(other.event_)),
      script_(std::move(other.script_)),
      replaced_(std::move(other.replaced_)),
      replacing_(other.replacing_),
      command_(std::move(other.command_)) {}

Binding& Binding::operator=(Binding&& other) noexcept {
    if (this != &other) {
        // The target first removes its own binding, then takes over other's.
        release();
        interp_ = other.interp_;
        tag_ = std::move(other.tag_);
        event_ = std::move(other.event_);
        script_ = std::move(other.script_);
        replaced_ = std::move(other.replaced_);
        replacing_ = other.replacing_;
        command_ = std::move(other.command_);
    }
    return *this;
}

void Binding::release() noexcept {
    if (!command_) return;
    try {
        if (interp_->core()->usable()) {
            const std::string current = interp_->call({"bind", tag_, event_});
            // The replaced scripts are restored only if the event still holds exactly this script.
            // After any later "+" addition, only this line is taken out.
            if (replacing_ && current == script_) {
                interp_->call({"bind", tag_, event_, replaced_});
            } else {
                bool found = false;
                const std::string kept =
                    without_line(current, [&](const std::string& line) { return line == script_; }, found);
                if (found) interp_->call({"bind", tag_, event_, kept});
            }
        }
    } catch (...) {
        // The widget of a widget tag is gone, and its bindings with it.
    }
    // Reached even when the interpreter is gone or a call threw, so the command handle is always
    // dropped.
    command_.reset();
}

Binding bind_owned_fn(Interp& interp, std::string_view tag, std::string_view event, CommandFn fn,
                      const std::vector<std::string>& fields, BindMode mode) {
    binding_script("", fields);
    Binding binding;
    binding.interp_ = &interp;
    binding.tag_ = std::string(tag);
    binding.event_ = std::string(event);
    binding.replacing_ = mode == BindMode::replace;
    // The old scripts must be read before the new binding overwrites them.
    if (binding.replacing_) binding.replaced_ = interp.call({"bind", tag, event});
    auto command = create_command_fn(interp, std::move(fn), "bind");
    binding.script_ = binding_script(command->name(), fields);
    interp.call({"bind", tag, event, binding.replacing_ ? binding.script_ : "+" + binding.script_});
    // command_ is set last. If a call above throws, the local handle deletes the command and the
    // Binding never becomes active.
    binding.command_ = std::move(command);
    return binding;
}

}  // namespace corvanta::tk
