/*
 * Typed wrappers that each run one "wm" subcommand, with the window's path as the first word after
 * the subcommand name, and return the interpreter's text answer where there is one. Every argument
 * travels as a separate word, so titles, geometry strings and attribute values are never read as
 * script. Numbers, booleans and file paths become words through Arg. Nothing here catches errors.
 */
#include "tk/wm.hpp"

namespace corvanta::tk::wm {

void title(const Widget& window, std::string_view text) { window.interp().call({"wm", "title", window.path(), text}); }

void protocol(const Widget& window, std::string_view name, std::string_view command) {
    window.interp().call({"wm", "protocol", window.path(), name, command});
}

void withdraw(const Widget& window) { window.interp().call({"wm", "withdraw", window.path()}); }
void deiconify(const Widget& window) { window.interp().call({"wm", "deiconify", window.path()}); }
void iconify(const Widget& window) { window.interp().call({"wm", "iconify", window.path()}); }
// Returns the text Tk gives, such as "normal" or "withdrawn".
std::string state(const Widget& window) { return window.interp().call({"wm", "state", window.path()}); }

std::string geometry(const Widget& window) { return window.interp().call({"wm", "geometry", window.path()}); }

// Giving a value to "wm geometry" sets it; geometry above, with the path alone, reads it.
void set_geometry(const Widget& window, std::string_view geometry) {
    window.interp().call({"wm", "geometry", window.path(), geometry});
}

void minsize(const Widget& window, int width, int height) {
    window.interp().call({"wm", "minsize", window.path(), width, height});
}

void maxsize(const Widget& window, int width, int height) {
    window.interp().call({"wm", "maxsize", window.path(), width, height});
}

// The same "wm attributes" command reads when it ends at the name and sets when a value follows.
std::string attribute(const Widget& window, std::string_view name) {
    return window.interp().call({"wm", "attributes", window.path(), name});
}

void set_attribute(const Widget& window, std::string_view name, const Arg& value) {
    window.interp().call({"wm", "attributes", window.path(), name, value});
}

void overrideredirect(const Widget& window, bool on) {
    window.interp().call({"wm", "overrideredirect", window.path(), on});
}

void iconphoto(const Widget& window, std::string_view image) {
    window.interp().call({"wm", "iconphoto", window.path(), image});
}

void default_iconphoto(const Widget& window, std::string_view image) {
    // "-default" before the image makes the icon apply to this top-level and every one created
    // later.
    window.interp().call({"wm", "iconphoto", window.path(), "-default", image});
}

void default_iconbitmap(const Widget& window, const std::filesystem::path& file) {
    window.interp().call({"wm", "iconbitmap", window.path(), "-default", file});
}

}  // namespace corvanta::tk::wm
