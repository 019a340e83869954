/*
 * Creates and tears down one Tcl interpreter with the toolkit package loaded, and is the entry
 * point for evaluation, event processing and work posted from other threads. The constructor fills
 * a shared Core. Commands, timers and posted events keep a shared_ptr to that Core, so they can
 * outlive the Interp and test usable() before touching Tcl. post() touches only post_mutex, the
 * alive flag and Tcl's thread event queue, which lets it be called from other threads. The
 * destructor switches alive off under the same mutex, which decides whether a late post is queued
 * or dropped.
 */
#include "tk/interp.hpp"

#include <cstdio>
#include <mutex>

#include "tk/core.hpp"
#include "tk/timer.hpp"
#include "tk/widgets.hpp"

namespace corvanta::tk {

namespace detail {

void report_callback_error(Core& core, std::string_view where, std::string_view what) noexcept {
    try {
        std::string message =
            "Exception in toolkit callback (" + std::string(where) + "): " + std::string(what);
        if (core.error_handler) {
            core.error_handler(message);
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
        }
    } catch (...) {
        // Nothing more can be done without risking the interpreter.
    }
}

std::string unique_name(Core& core, std::string_view prefix) {
    // The counter is bumped first, so the first name with prefix "cmd" is "::corvanta::cmd1"; no
    // name repeats within one Interp.
    return "::corvanta::" + std::string(prefix) + std::to_string(++core.next_id);
}

}  // namespace detail

namespace {

struct PostedWork {
    std::shared_ptr<detail::Core> core;
    std::function<void()> fn;
};

struct PostEvent {
    Tcl_Event header;  // first member: Tcl frees the event through it
    PostedWork* work;
};

int run_posted(Tcl_Event* event, int /*flags*/) {
    // Ownership is taken first, so the work is freed even when the interpreter is no longer usable
    // and fn is skipped.
    std::unique_ptr<PostedWork> work(reinterpret_cast<PostEvent*>(event)->work);
    if (work->core->usable()) {
        detail::guarded(*work->core, "posted work", [&] { work->fn(); });
    }
    return 1;  // handled: Tcl frees the event
}

void set_global(Tcl_Interp* interp, const char* name, Tcl_Obj* value) {
    Tcl_SetVar2Ex(interp, name, nullptr, value, TCL_GLOBAL_ONLY);
}

}  // namespace

void start_toolkit_library() {
    static std::once_flag started;
    // Tcl_FindExecutable runs once per process, before the first interpreter is created.
    std::call_once(started, [] { Tcl_FindExecutable(nullptr); });
}

Interp::Interp(const StartOptions& options) : core_(std::make_shared<detail::Core>()) {
    start_toolkit_library();

    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
        const std::string message = detail::result_text(interp);
        Tcl_DeleteInterp(interp);
        throw TclError("Tcl could not start: " + message);
    }
    set_global(interp, "argv0", detail::new_text_obj(options.app_name));
    std::vector<std::string> argv;
    // Tk reads argv when it loads, which is how the display option reaches it.
    if (!options.display.empty()) argv = {"-display", options.display};
    set_global(interp, "argv", Obj::from_list(argv).get());
    set_global(interp, "argc", Tcl_NewIntObj(static_cast<int>(argv.size())));

    void* stubs = nullptr;
    // Requires version 8.6 or later and asks for the stubs table, which Tk calls go through once
    // tkStubsPtr is set.
    if (Tcl_PkgRequireEx(interp, options.toolkit.c_str(), "8.6", 0, &stubs) == nullptr || stubs == nullptr) {
        const std::string message = detail::result_text(interp);
        // Not installed: no package index names it, or its library cannot be loaded.
        Tcl_Obj* versions_cmd[] = {Tcl_NewStringObj("package", -1), Tcl_NewStringObj("versions", -1),
                                   detail::new_text_obj(options.toolkit)};
        // The words are held so that evaluation cannot free them early; the matching decrements
        // free them afterwards.
        for (Tcl_Obj* word : versions_cmd) Tcl_IncrRefCount(word);
        bool known = false;
        // "package versions" lists the versions that package indexes know; an empty list means no
        // index names the toolkit.
        if (Tcl_EvalObjv(interp, 3, versions_cmd, TCL_EVAL_GLOBAL) == TCL_OK) {
            int count = 0;
            Tcl_ListObjLength(nullptr, Tcl_GetObjResult(interp), &count);
            known = count > 0;
        }
        for (Tcl_Obj* word : versions_cmd) Tcl_DecrRefCount(word);
        Tcl_DeleteInterp(interp);
        // An unknown or unloadable package gives ToolkitMissing. A package that was found and
        // loaded but failed for another reason gives TclError.
        if (!known || message.rfind("couldn't load file", 0) == 0) throw ToolkitMissing(message);
        throw TclError(message);
    }
    tkStubsPtr = static_cast<const TkStubs*>(stubs);

    core_->interp = interp;
    core_->thread = Tcl_GetCurrentThread();
    // alive must be on before the eval below, which refuses an unusable core.
    core_->alive = true;
    widgets_ = std::make_unique<WidgetProperties>(*core_);
    core_->widgets = widgets_.get();
    // This namespace must exist before commands with unique_name's "::corvanta::" names can be
    // created.
    eval("namespace eval ::corvanta {}");
}

Interp::~Interp() {
    detail::Core& core = *core_;
    // Windows first, while everything works: their properties go with them.
    Tcl_Eval(core.interp, "catch {destroy .}");
    // Cleared so that no later callback reaches the properties being emptied.
    core.widgets = nullptr;
    widgets_->clear();
    // Clearing deletes these Tcl commands while the interpreter is still usable. After alive goes
    // false, Command destructors skip the deletion.
    core.tag_commands.clear();
    detail::cancel_all_timers(core);
    {
        std::lock_guard lock(core.post_mutex);
        // Under post_mutex, a concurrent post() either finishes queueing before this or sees alive
        // false and drops its work. Events already queued find the core unusable in run_posted.
        core.alive = false;
    }
    Tcl_DeleteInterp(core.interp);
}

Tcl_Interp* Interp::raw() const { return core_->interp; }

std::string Interp::call(std::initializer_list<Arg> words) {
    return call_obj(std::vector<Arg>(words)).text();
}

std::string Interp::call(const std::vector<Arg>& words) { return call_obj(words).text(); }

Obj Interp::call_obj(const std::vector<Arg>& words) {
    if (!core_->usable()) throw TclError("the interpreter is shut down");
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Arg& word : words) objv.push_back(word.get());
    Tcl_Interp* interp = core_->interp;
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
        throw TclError(detail::result_text(interp));
    }
    return Obj(Tcl_GetObjResult(interp));
}

std::vector<std::string> Interp::call_list(std::initializer_list<Arg> words) {
    return call_obj(std::vector<Arg>(words)).elements();
}

bool Interp::try_call(std::initializer_list<Arg> words) noexcept {
    try {
        call_obj(std::vector<Arg>(words));
        return true;
    } catch (...) {
        return false;
    }
}

std::string Interp::eval(std::string_view fixed_script) {
    if (!core_->usable()) throw TclError("the interpreter is shut down");
    Tcl_Interp* interp = core_->interp;
    const std::string script = to_tcl_utf8(fixed_script);
    if (Tcl_EvalEx(interp, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL) != TCL_OK) {
        throw TclError(detail::result_text(interp));
    }
    return detail::result_text(interp);
}

// Any failure, including a missing package, comes back as false.
bool Interp::require_package(std::string_view name) { return try_call({"package", "require", name}); }

void Interp::post(std::function<void()> fn) {
    std::lock_guard lock(core_->post_mutex);
    if (!core_->alive) return;
    // Tcl frees the event itself after run_posted returns 1, hence Tcl_Alloc. The work is a
    // separate C++ object that run_posted frees.
    auto* event = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
    event->header.proc = run_posted;
    event->header.nextPtr = nullptr;
    event->work = new PostedWork{core_, std::move(fn)};
    Tcl_ThreadQueueEvent(core_->thread, &event->header, TCL_QUEUE_TAIL);
    // Wakes the UI thread if it is blocked waiting for events.
    Tcl_ThreadAlert(core_->thread);
}

bool Interp::do_one_event(bool wait) {
    // With wait false, this returns at once, giving false when no event was ready.
    return Tcl_DoOneEvent(wait ? TCL_ALL_EVENTS : TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0;
}

void Interp::process_pending() {
    // Ends at the first pass that finds no event ready, and never blocks.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
}

// The loop ends when the last Tk main window is destroyed or the interpreter stops being usable.
void Interp::run() {
    while (core_->usable() && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Interp::set_callback_error_handler(std::function<void(const std::string&)> handler) {
    core_->error_handler = std::move(handler);
}

}  // namespace corvanta::tk
