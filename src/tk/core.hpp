// Private to src/tk: the shared state behind one interpreter, the guard that
// keeps exceptions out of Tcl, and the text conversion at the boundary. Only
// the UI thread touches it, except the post mutex and the alive flag.
#pragma once

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvanta::tk {
class Command;
class WidgetProperties;
}  // namespace corvanta::tk

namespace corvanta::tk::detail {

struct TimerState;

struct Core {
    Tcl_Interp* interp = nullptr;
    Tcl_ThreadId thread{};
    // Switched off (under post_mutex) before the interpreter is deleted.
    std::atomic<bool> alive{false};
    std::mutex post_mutex;
    std::function<void(const std::string&)> error_handler;
    // Pending timers and idle callbacks, so that shutdown can cancel them.
    std::unordered_map<TimerState*, std::shared_ptr<TimerState>> timers;
    // Commands of bindings on class and "all" tags, by (tag, event).
    std::map<std::pair<std::string, std::string>, std::vector<std::shared_ptr<Command>>> tag_commands;
    WidgetProperties* widgets = nullptr;
    unsigned long long next_id = 0;

    bool usable() const { return interp != nullptr && alive.load(); }
};

// Writes a callback failure to the interpreter's error handler (stderr by default).
void report_callback_error(Core& core, std::string_view where, std::string_view what) noexcept;

// Runs f; any exception is reported and swallowed. True when f returned normally.
template <class F>
bool guarded(Core& core, std::string_view where, F&& f) noexcept {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        report_callback_error(core, where, e.what());
    } catch (...) {
        report_callback_error(core, where, "unknown exception");
    }
    return false;
}

// Cancels every pending timer and idle callback (interpreter shutdown).
void cancel_all_timers(Core& core);

// A fresh command or variable name in the ::corvanta namespace.
std::string unique_name(Core& core, std::string_view prefix);

// Tcl's internal text (two surrogate halves for characters outside the BMP,
// C0 80 for NUL) to and from real UTF-8.
std::string utf8_from_tcl(const char* bytes, int length);
Tcl_Obj* new_text_obj(std::string_view utf8);
std::string obj_text(Tcl_Obj* obj);
// The interpreter's result as UTF-8.
std::string result_text(Tcl_Interp* interp);

}  // namespace corvanta::tk::detail
