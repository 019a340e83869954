// Typed wrappers over Tcl global variables (text, flag, whole number, number)
// that widgets can show and edit, with write traces held by RAII handles.
// Reading a missing or malformed value gives the variable's default; nothing
// here throws into Tcl. UI thread only. set() throws TclError if Tcl refuses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::tk {

class Interp;
namespace detail {
struct Core;
struct TraceRecord;
}  // namespace detail

// Stops its trace when destroyed.
class TraceHandle {
public:
    TraceHandle() = default;
    TraceHandle(std::shared_ptr<detail::Core> core, std::string name, detail::TraceRecord* record);
    TraceHandle(TraceHandle&& other) noexcept;
    TraceHandle& operator=(TraceHandle&& other) noexcept;
    TraceHandle(const TraceHandle&) = delete;
    TraceHandle& operator=(const TraceHandle&) = delete;
    ~TraceHandle() { reset(); }
    void reset();
    bool active() const { return record_ != nullptr; }

private:
    std::shared_ptr<detail::Core> core_;
    std::string name_;
    detail::TraceRecord* record_ = nullptr;
};

class Variable {
public:
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    virtual ~Variable();

    // The fully qualified Tcl name, for -variable and -textvariable options.
    const std::string& name() const { return name_; }
    // The value as Tcl holds it, as UTF-8 ("" when the variable is unset).
    std::string raw_text() const;
    // Writes text as it stands (also for typed variables, as a widget would).
    void set_raw_text(std::string_view text);
    // fn runs after every write, whoever writes.
    [[nodiscard]] TraceHandle trace_write(std::function<void()> fn);
    // How many write traces of trace_write() the variable has (for tests and checks).
    std::size_t write_trace_count() const;

protected:
    // An empty name gets a fresh one in the ::corvanta namespace.
    Variable(Interp& interp, std::string_view name);
    void* value_obj() const;  // the Tcl_Obj, or nullptr
    void write(void* obj);    // takes a Tcl_Obj

    std::shared_ptr<detail::Core> core_;
    std::string name_;
};

// A variable of one C++ type. Its initial value is also what it reads as while
// the Tcl variable is unset or holds no value of the type.
template <class T>
class TypedVariable : public Variable {
public:
    const T& default_value() const { return default_; }

protected:
    TypedVariable(Interp& interp, std::string_view name, T initial)
        : Variable(interp, name), default_(std::move(initial)) {}
    // The value parse finds in the Tcl_Obj, or the default.
    T read(std::optional<T> (*parse)(void* obj)) const {
        void* obj = value_obj();
        return obj == nullptr ? default_ : parse(obj).value_or(default_);
    }

    T default_;
};

class TextVar : public TypedVariable<std::string> {
public:
    TextVar(Interp& interp, std::string_view name, std::string initial = {});
    std::string get() const;
    void set(std::string_view value);
};

class FlagVar : public TypedVariable<bool> {
public:
    FlagVar(Interp& interp, std::string_view name, bool initial = false);
    // Tcl booleans: 1/0, true/false, yes/no, on/off; anything else is the default.
    bool get() const;
    void set(bool value);
};

class WholeVar : public TypedVariable<long long> {
public:
    WholeVar(Interp& interp, std::string_view name, long long initial = 0);
    // A decimal number is cut to its whole part (a scale writes "82.4").
    long long get() const;
    void set(long long value);
};

class NumberVar : public TypedVariable<double> {
public:
    NumberVar(Interp& interp, std::string_view name, double initial = 0.0);
    // Infinite and not-a-number values read as the default.
    double get() const;
    void set(double value);
};

}  // namespace corvanta::tk
