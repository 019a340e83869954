/*
 * Converts text between C++ UTF-8 and Tcl's internal form, and wraps Tcl values in counted
 * references. Values built here start with a count of zero and go to an Obj or a list, which takes
 * the first reference, so each value is freed when its last holder goes. Both conversions skip the
 * work when a scan finds nothing to change. Otherwise they go through Tcl's utf-8 encoding into a
 * Tcl_DString, which is copied out and freed.
 */
#include "tk/obj.hpp"

#include <climits>

#include "tk/core.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {

namespace {

// Looked up once per process and kept in the static, which is never released.
Tcl_Encoding utf8_encoding() {
    // Tcl_FindExecutable has run: interpreters exist only after it.
    static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

// Tcl takes lengths as int, so text longer than INT_MAX bytes is passed as its first INT_MAX
// bytes.
int clamp_length(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// ASCII without NUL reads the same in both forms.
bool plain_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c == 0 || c >= 0x80) return false;
    }
    return true;
}

// Tcl's own form differs from UTF-8 only by C0 80 (NUL) and ED xx xx (surrogate halves).
bool needs_conversion_from_tcl(std::string_view text) {
    for (unsigned char c : text) {
        if (c == 0xC0 || c == 0xED) return true;
    }
    return false;
}

}  // namespace

std::string to_tcl_utf8(std::string_view utf8) {
    // Example: "abc" is returned as it is. "a\0b" is not plain, so its NUL becomes C0 80 through
    // the encoding.
    if (plain_ascii(utf8)) return std::string(utf8);
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), clamp_length(utf8.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string from_tcl_utf8(std::string_view tcl_text) {
    // Text with neither lead byte is copied unchanged. Otherwise Tcl's encoding turns C0 80 back
    // into NUL and surrogate pairs into four-byte UTF-8.
    if (!needs_conversion_from_tcl(tcl_text)) return std::string(tcl_text);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8_encoding(), tcl_text.data(), clamp_length(tcl_text.size()), &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

namespace detail {

std::string utf8_from_tcl(const char* bytes, int length) {
    // A null pointer, or a length of zero or less, gives empty text.
    if (bytes == nullptr || length <= 0) return {};
    return from_tcl_utf8(std::string_view(bytes, static_cast<std::size_t>(length)));
}

Tcl_Obj* new_text_obj(std::string_view utf8) {
    // Tcl_NewStringObj copies the bytes, so the converted string may go once it returns.
    if (plain_ascii(utf8)) return Tcl_NewStringObj(utf8.data(), clamp_length(utf8.size()));
    const std::string converted = to_tcl_utf8(utf8);
    return Tcl_NewStringObj(converted.data(), clamp_length(converted.size()));
}

std::string obj_text(Tcl_Obj* obj) {
    if (obj == nullptr) return {};
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    return utf8_from_tcl(bytes, length);
}

std::string result_text(Tcl_Interp* interp) { return obj_text(Tcl_GetObjResult(interp)); }

}  // namespace detail

// A new value's count goes from zero to one here, so the Obj alone keeps it alive.
Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
}

Obj::Obj(const Obj& other) : obj_(other.obj_) {
    if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
}

Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }

// Takes other by value, so this covers copy and move assignment alike. The swap hands the old
// value to the parameter, which drops its reference as it goes.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}

Obj::~Obj() {
    if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
}

std::string Obj::text() const { return detail::obj_text(obj_); }

std::vector<std::string> Obj::elements() const {
    std::vector<std::string> out;
    if (obj_ == nullptr) return out;
    int count = 0;
    Tcl_Obj** items = nullptr;
    // No interpreter is passed, so Tcl leaves no message; the value's own text goes into the
    // exception instead.
    if (Tcl_ListObjGetElements(nullptr, obj_, &count, &items) != TCL_OK) {
        throw TclError("not a list: " + text());
    }
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(detail::obj_text(items[i]));
    return out;
}

Obj Obj::from_text(std::string_view utf8) { return Obj(detail::new_text_obj(utf8)); }
Obj Obj::from_whole(long long value) { return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))); }
Obj Obj::from_number(double value) { return Obj(Tcl_NewDoubleObj(value)); }
Obj Obj::from_flag(bool value) { return Obj(Tcl_NewBooleanObj(value ? 1 : 0)); }

Obj Obj::from_list(const std::vector<Obj>& items) {
    Obj list(Tcl_NewListObj(0, nullptr));
    // The list takes its own reference to each element, so items may be dropped afterwards.
    for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, list.get(), item.get());
    return list;
}

Obj Obj::from_list(const std::vector<std::string>& items) {
    Obj list(Tcl_NewListObj(0, nullptr));
    for (const std::string& item : items)
        Tcl_ListObjAppendElement(nullptr, list.get(), detail::new_text_obj(item));
    return list;
}

Arg::Arg(const std::filesystem::path& path)
    : Obj(Obj::from_text([&] {
          // u8string gives char8_t text; its bytes are read as char without change.
          const auto u8 = path.u8string();
          return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
      }())) {}

}  // namespace corvanta::tk
