// Tcl values built from C++ values, and the text conversion at the toolkit
// boundary: C++ code speaks UTF-8; Tcl keeps characters outside the BMP as two
// encoded surrogate halves and NUL as C0 80, converted here both ways.
// UI thread only (Tcl values belong to the thread that made them). Never throws
// except std::bad_alloc.
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Obj;

namespace corvanta::tk {

// A counted reference to a Tcl value.
class Obj {
public:
    Obj() = default;
    // Takes a reference to obj (which may have a count of zero).
    explicit Obj(Tcl_Obj* obj);
    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

    // The value as UTF-8 text ("" for an empty reference).
    std::string text() const;
    // The elements of a list value; throws TclError when it is no list.
    std::vector<std::string> elements() const;

    static Obj from_text(std::string_view utf8);
    static Obj from_whole(long long value);
    static Obj from_number(double value);
    static Obj from_flag(bool value);
    static Obj from_list(const std::vector<Obj>& items);
    static Obj from_list(const std::vector<std::string>& items);

private:
    Tcl_Obj* obj_ = nullptr;
};

// One word of a command call. Text is passed as one word as it stands: no
// part of it is ever read as script.
class Arg : public Obj {
public:
    Arg(const Obj& obj) : Obj(obj) {}
    Arg(std::string_view text) : Obj(Obj::from_text(text)) {}
    Arg(const char* text) : Obj(Obj::from_text(text)) {}
    Arg(const std::string& text) : Obj(Obj::from_text(text)) {}
    Arg(const std::filesystem::path& path);
    Arg(const std::vector<std::string>& items) : Obj(Obj::from_list(items)) {}
    Arg(double value) : Obj(Obj::from_number(value)) {}
    Arg(bool value) : Obj(Obj::from_flag(value)) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Arg(I value)
        : Obj(Obj::from_whole(static_cast<long long>(value))) {}
};

// Real UTF-8 to Tcl's internal text and back. Plain ASCII passes unchanged.
std::string to_tcl_utf8(std::string_view utf8);
std::string from_tcl_utf8(std::string_view tcl_text);

}  // namespace corvanta::tk
