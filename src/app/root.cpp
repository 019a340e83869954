#include "app/root.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/windows_support.hpp"
#include "platform/png_pixels.hpp"
#include "processors/image/image_primitives.hpp"
#include "tk/photo.hpp"
#include "tk/wm.hpp"
#include "app_folders.hpp"

namespace corvanta {

namespace {

std::optional<std::filesystem::path> first_existing(std::initializer_list<const char*> candidates) {
    for (const char* candidate : candidates) {
        const std::filesystem::path path = resource_path(candidate);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool is_unset(const EnvironmentReader& getenv, const char* name) {
    const std::optional<std::string> value = getenv(name);
    return !value || value->empty();
}

void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

std::string path_text(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

}  // namespace

std::optional<std::filesystem::path> resolve_app_icon_png() {
    return first_existing({"assets/app_icon.png", "app_icon.png"});
}

std::optional<std::filesystem::path> resolve_app_icon_ico() {
    return first_existing({"favicon.ico", "assets/favicon.ico"});
}

namespace {

// The packaged icon decoded once: scaled to header_side, and whole as well when
// `whole` (the window icon) is wanted.
AppIcons read_app_icons(int header_side, bool whole) {
    AppIcons icons;
    try {
        const auto icon = resolve_app_icon_png();
        if (!icon) return {};
        RgbaImage image = read_png_rgba(*icon);
        icons.header.rgba = lanczos_resize_rgba(image.pixels.data(), image.width, image.height, header_side, header_side);
        icons.header.side = header_side;
        if (whole && image.width == image.height) {
            icons.full.rgba = std::move(image.pixels);
            icons.full.side = image.width;
        }
        return icons;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

AppIcons load_app_icons(int header_side) { return read_app_icons(header_side, true); }

IconPixels scaled_app_icon(int side) { return read_app_icons(side, false).header; }

std::string create_app_icon_photo(tk::Interp& interp, int side) {
    return create_icon_photo(interp, scaled_app_icon(side));
}

std::string create_icon_photo(tk::Interp& interp, const IconPixels& pixels) {
    if (pixels.rgba.empty()) return {};
    try {
        return tk::create_rgba_photo(interp, pixels.side, pixels.side, pixels.rgba);
    } catch (const std::exception&) {
        return {};
    }
}

ToolkitEnvironment plan_toolkit_environment(const std::filesystem::path& base,
                                            const EnvironmentReader& getenv, char path_separator) {
    ToolkitEnvironment plan;
    std::error_code ec;
    const std::filesystem::path dlls = base / "DLLs";
    if (std::filesystem::is_directory(dlls, ec)) {
        const std::string folder = path_text(dlls);
        const std::string current = getenv("PATH").value_or("");
        bool listed = false;
        std::size_t start = 0;
        while (start <= current.size()) {
            const std::size_t end = current.find(path_separator, start);
            const std::string entry =
                current.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (entry == folder) listed = true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!listed) plan.path = current.empty() ? folder : folder + path_separator + current;
        plan.dll_directory = dlls;
    }
    const std::filesystem::path tcl = base / "tcl" / "tcl8.6";
    if (is_file(tcl / "init.tcl") && is_unset(getenv, "TCL_LIBRARY")) plan.tcl_library = tcl;
    const std::filesystem::path tk = base / "tcl" / "tk8.6";
    if (is_file(tk / "tk.tcl") && is_unset(getenv, "TK_LIBRARY")) plan.tk_library = tk;
    return plan;
}

void apply_toolkit_environment(const ToolkitEnvironment& plan) {
    if (plan.path) set_environment("PATH", *plan.path);
    if (plan.dll_directory) add_dll_search_directory(*plan.dll_directory);
    if (plan.tcl_library) set_environment("TCL_LIBRARY", path_text(*plan.tcl_library));
    if (plan.tk_library) set_environment("TK_LIBRARY", path_text(*plan.tk_library));
}

bool load_drag_and_drop(tk::Interp& interp, DesktopSystem platform) {
    if (platform == DesktopSystem::macos) return false;
    return interp.require_package("tkdnd");
}

std::string set_window_icons(tk::Interp& interp, const std::string& root, DesktopSystem platform,
                             const IconPixels& decoded) {
    std::string image;
    const auto png = decoded.rgba.empty() ? resolve_app_icon_png() : std::nullopt;
    if (!decoded.rgba.empty() || png) {
        try {
            // The image lives as long as the interpreter: nothing deletes it.
            image = decoded.rgba.empty()
                        ? interp.call({"image", "create", "photo", "corvanta_app_icon", "-file", *png})
                        : tk::create_rgba_photo(interp, decoded.side, decoded.side, decoded.rgba,
                                                "corvanta_app_icon");
            tk::wm::iconphoto(tk::Widget(interp, root), image);
        } catch (const std::exception&) {
            // The toolkit's own icon stays.
        }
    }
    if (platform == DesktopSystem::windows) {
        if (const auto ico = resolve_app_icon_ico())
            tk::attempt([&] { tk::wm::default_iconbitmap(tk::Widget(interp, root), *ico); });
    }
    return image;
}

void set_default_window_icon(tk::Interp& interp, const std::string& root, const std::string& image) {
    if (image.empty()) return;
    tk::attempt([&] { tk::wm::default_iconphoto(tk::Widget(interp, root), image); });
}

bool pause_input_methods(tk::Interp& interp) {
    bool was_on = false;
    tk::attempt([&] {
        was_on = interp.call({"tk", "useinputmethods"}) == "1";
        if (was_on) interp.call({"tk", "useinputmethods", "0"});
    });
    return was_on;
}

void resume_input_methods(tk::Interp& interp) {
    tk::attempt([&] { interp.call({"tk", "useinputmethods", "1"}); });
}

AfterFirstDrawing::AfterFirstDrawing(tk::Interp& interp, std::function<void()> work)
    : interp_(interp), work_(std::move(work)) {}

void AfterFirstDrawing::start() {
    if (done_ || turn_.pending() || idle_.pending()) return;
    turn_ = tk::after(interp_, 0, [this] { idle_ = tk::after_idle(interp_, [this] { run(); }); });
    press_ = tk::on_next_press(interp_, [this] { run(); });
}

void AfterFirstDrawing::run() {
    if (done_) return;
    done_ = true;
    turn_.cancel();
    idle_.cancel();
    press_.cancel();
    if (work_) work_();
}

void prepare_toolkit_environment() {
    const DesktopSystem platform = current_desktop_system();
    apply_toolkit_environment(plan_toolkit_environment(
        executable_dir(),
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        platform == DesktopSystem::windows ? ';' : ':'));
}

Root create_root() {
    const DesktopSystem platform = current_desktop_system();
    if (platform == DesktopSystem::windows) request_dpi_awareness();
    Root root;
    root.interp = std::make_unique<tk::Interp>();
    root.drag_and_drop = load_drag_and_drop(*root.interp, platform);
    return root;
}

}  // namespace corvanta
