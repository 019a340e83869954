// Window-manager calls on a top-level window ("wm ..."), typed. UI thread only;
// each throws TclError where the toolkit refuses (the window is gone, the
// value is not one it takes): wrap the calls whose failure is harmless in
// tk::attempt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tk/widget.hpp"

namespace corvanta::tk::wm {

void title(const Widget& window, std::string_view text);
// Binds a protocol ("WM_DELETE_WINDOW") to a registered command name; "" unbinds it.
void protocol(const Widget& window, std::string_view name, std::string_view command);

void withdraw(const Widget& window);
void deiconify(const Widget& window);
void iconify(const Widget& window);
// "normal", "iconic", "withdrawn", "icon" or "zoomed".
std::string state(const Widget& window);

// The geometry as the window manager has it ("WxH+X+Y"), and setting it (any
// of its forms: "WxH", "+X+Y", "WxH+X+Y").
std::string geometry(const Widget& window);
void set_geometry(const Widget& window, std::string_view geometry);
void minsize(const Widget& window, int width, int height);
void maxsize(const Widget& window, int width, int height);

// A platform attribute ("-fullscreen", "-zoomed", "-alpha") as text, and setting one.
std::string attribute(const Widget& window, std::string_view name);
void set_attribute(const Widget& window, std::string_view name, const Arg& value);
// Whether the window is drawn without the window manager's frame and handling.
void overrideredirect(const Widget& window, bool on);

// The icon of this window alone, a photo image.
void iconphoto(const Widget& window, std::string_view image);
// The icon of this and every later top-level: a photo image, or (Windows) an .ico file.
void default_iconphoto(const Widget& window, std::string_view image);
void default_iconbitmap(const Widget& window, const std::filesystem::path& file);

}  // namespace corvanta::tk::wm
