// The Tk root window of the program: the toolkit environment, drag and drop,
// and the window icons. UI thread. create_root throws tk::ToolkitMissing when
// Tk is not installed and tk::TclError when it cannot start (no display); the
// optional parts (drag and drop, icons) never fail outward.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_tools.hpp"
#include "tk/interp.hpp"
#include "tk/timer.hpp"

namespace corvanta {

struct Root {
    std::unique_ptr<tk::Interp> interp;
    std::string path = ".";
    bool drag_and_drop = false;
    // The photo image of the window icon ("" when there is none).
    std::string icon_image;
};

// The packaged icons: the first of "assets/app_icon.png" and "app_icon.png",
// and of "favicon.ico" and "assets/favicon.ico", that exists.
std::optional<std::filesystem::path> resolve_app_icon_png();
std::optional<std::filesystem::path> resolve_app_icon_ico();
// The packaged PNG icon in RGBA (4 bytes a pixel, rows top to bottom), scaled
// to side x side with Lanczos resampling; no pixels when there is none or it
// cannot be read. Any thread.
struct IconPixels {
    int side = 0;
    std::vector<unsigned char> rgba;
};
IconPixels scaled_app_icon(int side);
// The packaged PNG icon read once: at its own size (no pixels unless it is
// square) and scaled to header_side. Any thread, once the image engine runs.
struct AppIcons {
    IconPixels full;
    IconPixels header;
};
AppIcons load_app_icons(int header_side);
// Icon pixels as a new photo image (put in directly, no file format between);
// "" when there are none. UI thread.
std::string create_icon_photo(tk::Interp& interp, const IconPixels& pixels);
std::string create_app_icon_photo(tk::Interp& interp, int side);

// Environment changes that point the toolkit at a copy of its script libraries
// shipped with the program (the folder base).
struct ToolkitEnvironment {
    std::optional<std::string> path;  // the new PATH value
    std::optional<std::filesystem::path> dll_directory;
    std::optional<std::filesystem::path> tcl_library;
    std::optional<std::filesystem::path> tk_library;
};
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
ToolkitEnvironment plan_toolkit_environment(const std::filesystem::path& base,
                                            const EnvironmentReader& getenv, char path_separator);
void apply_toolkit_environment(const ToolkitEnvironment& plan);
// Plans and applies the toolkit environment for the program's own folder. It
// writes the environment: call it while the program has one thread.
void prepare_toolkit_environment();

// Loads tkdnd unless the platform is macOS; false when it is not loaded.
bool load_drag_and_drop(tk::Interp& interp, DesktopSystem platform);
// Sets the icon of the root window from the decoded packaged icon, or from the
// packaged file when there are no pixels (on Windows also every window's .ico);
// returns the photo image name. The other top-level windows take it once
// set_default_window_icon has run.
std::string set_window_icons(tk::Interp& interp, const std::string& root, DesktopSystem platform,
                             const IconPixels& decoded = {});
// Makes the photo image the icon of every top-level window made from now on.
// The toolkit writes a window's icon to the display at its first map, a
// window-wide property of the icon's full size (about a megabyte here) for
// each window, menus and lists that never show it included: the program's
// start sets it once the first window has been drawn.
void set_default_window_icon(tk::Interp& interp, const std::string& root, const std::string& image);

// The display's input methods, off while the first window is built and drawn
// and on again after: the toolkit opens an input context for each window at
// its first event while they are on, a display round trip a window. Off, no
// window gets one; on again, each window opens its own at its next event.
// pause_input_methods returns whether they were on.
bool pause_input_methods(tk::Interp& interp);
void resume_input_methods(tk::Interp& interp);

// Work left until the first window has been drawn. start() at the first map:
// a turn of the event loop lets the map's drawing through, and the next idle
// moment runs the work. A key or button pressed before that runs it at once,
// ahead of the press's own handling, so that a window the press opens is made
// with the work done. Runs once; the destructor cancels what has not run.
class AfterFirstDrawing {
public:
    AfterFirstDrawing(tk::Interp& interp, std::function<void()> work);
    void start();
    bool done() const { return done_; }

private:
    void run();

    tk::Interp& interp_;
    std::function<void()> work_;
    tk::Timer turn_;
    tk::Timer idle_;
    tk::Timer press_;
    bool done_ = false;
};

// DPI awareness (Windows), the interpreter with Tk and drag and drop. The
// toolkit environment is prepared before (prepare_toolkit_environment); the
// window icons are set after (set_window_icons).
Root create_root();

}  // namespace corvanta
