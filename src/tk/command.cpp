#include "tk/command.hpp"

#include <stdexcept>

#include "tk/core.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {

namespace {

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
    const std::string name = record->name;
    Reply reply;
    const bool ok = detail::guarded(core, name, [&] {
        Words words;
        words.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
        for (int i = 1; i < objc; ++i) words.push_back(detail::obj_text(objv[i]));
        reply = (*fn)(words);
    });
    if (!ok) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (reply.stop) {
        Tcl_ResetResult(interp);
        return TCL_BREAK;
    }
    Tcl_SetObjResult(interp, detail::new_text_obj(reply.value));
    return TCL_OK;
}

void delete_record(ClientData data) { delete static_cast<CommandRecord*>(data); }

bool is_substitution(const std::string& field) {
    if (field.size() != 2 || field[0] != '%') return false;
    const char c = field[1];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

}  // namespace

Command::~Command() {
    if (core_ && core_->usable()) Tcl_DeleteCommand(core_->interp, name_.c_str());
}

std::unique_ptr<Command> create_command_fn(Interp& interp, CommandFn fn, std::string_view prefix) {
    detail::Core& core = *interp.core();
    if (!core.usable()) throw TclError("the interpreter is shut down");
    std::string name = detail::unique_name(core, prefix);
    auto* record = new CommandRecord{&core, name, std::make_shared<CommandFn>(std::move(fn))};
    Tcl_CreateObjCommand(core.interp, name.c_str(), run_command, record, delete_record);
    return std::make_unique<Command>(interp.core(), std::move(name));
}

std::string widget_command_fn(Interp& interp, const std::string& widget, CommandFn fn) {
    std::shared_ptr<Command> command = create_command_fn(interp, std::move(fn), "wcmd");
    std::string name = command->name();
    if (!interp.widgets().set(widget, "_command:" + name, std::any(command))) {
        throw TclError("bad window path name \"" + widget + "\"");
    }
    return name;
}

std::string bind_fn(Interp& interp, std::string_view tag, std::string_view event, CommandFn fn,
                    const std::vector<std::string>& fields, BindMode mode) {
    for (const std::string& field : fields) {
        if (!is_substitution(field)) throw std::invalid_argument("not an event substitution: " + field);
    }
    std::shared_ptr<Command> command = create_command_fn(interp, std::move(fn), "bind");
    // The "+" goes inside the script; the substitutions are quoted by Tk itself.
    std::string script = mode == BindMode::add ? "+" : "";
    script += command->name();
    for (const std::string& field : fields) script += " " + field;
    interp.call({"bind", tag, event, script});

    const std::string tag_text(tag);
    const bool widget_tag = !tag_text.empty() && tag_text.front() == '.';
    // A widget's own <Destroy> bindings run after its properties are erased:
    // their commands are kept apart, to go at the next idle moment.
    const std::string key =
        std::string(event == "<Destroy>" ? "_destroy_command:" : "_command:") + command->name();
    if (widget_tag && interp.widgets().set(tag_text, key, std::any(command))) {
        return command->name();
    }
    auto& owned = interp.core()->tag_commands[{tag_text, std::string(event)}];
    if (mode == BindMode::replace) owned.clear();
    owned.push_back(command);
    return command->name();
}

}  // namespace corvanta::tk
