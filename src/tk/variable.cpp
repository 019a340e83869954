/*
 * Binds C++ objects to global Tcl variables and lets code watch writes to them. A Variable holds
 * the shared core and a fully qualified name, and turns the name into Tcl's text form on each
 * call. Its calls do nothing once the core is no longer usable. The typed variables write their
 * starting value at construction and read through lambdas that give nullopt for a value they
 * cannot convert. A write trace owns a heap TraceRecord passed to Tcl as client data, and its
 * TraceHandle removes the trace and deletes the record on reset.
 */
#include "tk/variable.hpp"

#include <cmath>
#include <limits>

#include "tk/core.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {

namespace detail {

// core is a plain pointer. fn is shared so that a running callback keeps it alive.
struct TraceRecord {
    Core* core;
    std::shared_ptr<std::function<void()>> fn;
};

}  // namespace detail

namespace {

constexpr int TRACE_FLAGS = TCL_TRACE_WRITES | TCL_GLOBAL_ONLY;

char* on_write(ClientData data, Tcl_Interp* /*interp*/, const char* /*name1*/, const char* /*name2*/,
               int flags) {
    // Nothing runs while the interpreter is being destroyed.
    if ((flags & TCL_INTERP_DESTROYED) != 0) return nullptr;
    auto* record = static_cast<detail::TraceRecord*>(data);
    // A copy: the callback may drop its own handle.
    std::shared_ptr<std::function<void()>> fn = record->fn;
    detail::guarded(*record->core, "variable trace", [&] { (*fn)(); });
    // A null return tells Tcl the write goes on without error.
    return nullptr;
}

std::string qualified(detail::Core& core, std::string_view name) {
    // An empty name gets a generated one from unique_name.
    if (name.empty()) return detail::unique_name(core, "var");
    if (name.rfind("::", 0) == 0) return std::string(name);
    // Example: "speed" becomes "::corvanta::speed", while "::speed" stays as given.
    return "::corvanta::" + std::string(name);
}

}  // namespace

TraceHandle::TraceHandle(std::shared_ptr<detail::Core> core, std::string name, detail::TraceRecord* record)
    : core_(std::move(core)), name_(std::move(name)), record_(record) {}

TraceHandle::TraceHandle(TraceHandle&& other) noexcept
    : core_(std::move(other.core_)), name_(std::move(other.name_)), record_(other.record_) {
    other.record_ = nullptr;
}

TraceHandle& TraceHandle::operator=(TraceHandle&& other) noexcept {
    if (this != &other) {
        reset();
        core_ = std::move(other.core_);
        name_ = std::move(other.name_);
        record_ = other.record_;
        other.record_ = nullptr;
    }
    return *this;
}

void TraceHandle::reset() {
    if (record_ == nullptr) return;
    // The trace is removed only while the interpreter can take calls, but the record is freed
    // either way.
    if (core_ && core_->usable()) {
        const std::string name = to_tcl_utf8(name_);
        Tcl_UntraceVar2(core_->interp, name.c_str(), nullptr, TRACE_FLAGS, on_write, record_);
    }
    delete record_;
    record_ = nullptr;
}

Variable::Variable(Interp& interp, std::string_view name)
    : core_(interp.core()), name_(qualified(*core_, name)) {}

Variable::~Variable() {
    if (core_ && core_->usable()) {
        const std::string name = to_tcl_utf8(name_);
        // The result is not checked, so unsetting a variable that is already gone passes silently.
        Tcl_UnsetVar2(core_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    }
}

void* Variable::value_obj() const {
    if (!core_->usable()) return nullptr;
    const std::string name = to_tcl_utf8(name_);
    // Null when the variable does not exist.
    return Tcl_GetVar2Ex(core_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Variable::write(void* obj) {
    // The value is wrapped first, so a fresh value with a count of zero is freed on every path,
    // the early return and the throw included.
    Obj value(static_cast<Tcl_Obj*>(obj));
    if (!core_->usable()) return;
    const std::string name = to_tcl_utf8(name_);
    // Tcl takes its own reference on success, so value may go at return.
    if (Tcl_SetVar2Ex(core_->interp, name.c_str(), nullptr, value.get(),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        throw TclError(detail::result_text(core_->interp));
    }
}

std::string Variable::raw_text() const { return detail::obj_text(static_cast<Tcl_Obj*>(value_obj())); }

void Variable::set_raw_text(std::string_view text) { write(detail::new_text_obj(text)); }

TraceHandle Variable::trace_write(std::function<void()> fn) {
    // With an unusable core the handle is empty and no trace is made.
    if (!core_->usable()) return {};
    auto* record =
        new detail::TraceRecord{core_.get(), std::make_shared<std::function<void()>>(std::move(fn))};
    const std::string name = to_tcl_utf8(name_);
    if (Tcl_TraceVar2(core_->interp, name.c_str(), nullptr, TRACE_FLAGS, on_write, record) != TCL_OK) {
        delete record;
        throw TclError(detail::result_text(core_->interp));
    }
    return TraceHandle(core_, name_, record);
}

TextVar::TextVar(Interp& interp, std::string_view name, std::string initial)
    : TypedVariable(interp, name, std::move(initial)) {
    set(default_);
}

std::string TextVar::get() const {
    return read(
        [](void* obj) -> std::optional<std::string> { return detail::obj_text(static_cast<Tcl_Obj*>(obj)); });
}

void TextVar::set(std::string_view value) { write(detail::new_text_obj(value)); }

FlagVar::FlagVar(Interp& interp, std::string_view name, bool initial) : TypedVariable(interp, name, initial) {
    set(initial);
}

bool FlagVar::get() const {
    return read([](void* obj) -> std::optional<bool> {
        int value = 0;
        // Tcl's boolean words are accepted, such as "yes", "off" or "1".
        if (Tcl_GetBooleanFromObj(nullptr, static_cast<Tcl_Obj*>(obj), &value) != TCL_OK) return std::nullopt;
        return value != 0;
    });
}

void FlagVar::set(bool value) { write(Tcl_NewBooleanObj(value ? 1 : 0)); }

WholeVar::WholeVar(Interp& interp, std::string_view name, long long initial)
    : TypedVariable(interp, name, initial) {
    set(initial);
}

long long WholeVar::get() const {
    return read([](void* obj) -> std::optional<long long> {
        Tcl_WideInt whole = 0;
        // Integers are tried first. A number with a fraction is then cut toward zero, so "3.7"
        // reads as 3.
        if (Tcl_GetWideIntFromObj(nullptr, static_cast<Tcl_Obj*>(obj), &whole) == TCL_OK)
            return static_cast<long long>(whole);
        double number = 0.0;
        if (Tcl_GetDoubleFromObj(nullptr, static_cast<Tcl_Obj*>(obj), &number) == TCL_OK &&
            std::isfinite(number) && std::fabs(number) < 9.2e18) {
            return static_cast<long long>(number);
        }
        return std::nullopt;
    });
}

void WholeVar::set(long long value) { write(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))); }

NumberVar::NumberVar(Interp& interp, std::string_view name, double initial)
    : TypedVariable(interp, name, initial) {
    set(initial);
}

double NumberVar::get() const {
    return read([](void* obj) -> std::optional<double> {
        double value = 0.0;
        // Infinity and NaN count as unreadable.
        if (Tcl_GetDoubleFromObj(nullptr, static_cast<Tcl_Obj*>(obj), &value) != TCL_OK ||
            !std::isfinite(value))
            return std::nullopt;
        return value;
    });
}

void NumberVar::set(double value) { write(Tcl_NewDoubleObj(value)); }

std::size_t Variable::write_trace_count() const {
    if (!core_ || !core_->usable()) return 0;
    std::size_t count = 0;
    ClientData previous = nullptr;
    // Each call gives the client data of the next trace made with on_write after previous. The
    // loop therefore counts every such trace on this name, across all handles.
    while ((previous = Tcl_VarTraceInfo2(core_->interp, name_.c_str(), nullptr, TCL_GLOBAL_ONLY, on_write, previous)) !=
           nullptr)
        ++count;
    return count;
}

}  // namespace corvanta::tk
