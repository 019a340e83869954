#include "widgets/dialog_services.hpp"

#include "app/shell/theme.hpp"
#include "tk/interp.hpp"
#include "tk/wm.hpp"

namespace corvanta {

std::string service_text(const std::shared_ptr<RootServices>& services, std::string_view text) {
    return services && services->t ? services->t(text) : std::string(text);
}

std::string service_color(const std::shared_ptr<RootServices>& services, const std::string& key) {
    if (services) {
        if (const auto found = services->colors.find(key); found != services->colors.end()) return found->second;
    }
    static const Palette dark = palette_for("dark");
    const auto found = dark.find(key);
    return found == dark.end() ? std::string() : found->second;
}

void size_dialog(const std::shared_ptr<RootServices>& services, const tk::Widget& window, const std::string& role,
                 const DialogSize& size) {
    if (services && services->apply_dialog_geometry) {
        services->apply_dialog_geometry(window.path(), role, size);
        return;
    }
    tk::wm::set_geometry(window, std::to_string(size.width.value_or(0)) + "x" + std::to_string(size.height.value_or(0)));
    tk::wm::minsize(window, size.min_width.value_or(0), size.min_height.value_or(0));
}

tk::Widget build_dialog_window(const std::shared_ptr<RootServices>& services, const tk::Widget& owner,
                               const std::string& title, const DialogSize& size, const std::string& close_command) {
    const tk::Widget window = tk::toplevel(owner, "", {{"-background", service_color(services, "surface")}});
    tk::wm::title(window, title);
    size_dialog(services, window, "help", size);
    tk::make_transient_if_shown(window, owner.toplevel());
    tk::wm::protocol(window, "WM_DELETE_WINDOW", close_command);
    window.grid_rowconfigure(0, {{"-weight", 1}});
    window.grid_columnconfigure(0, {{"-weight", 1}});
    return window;
}

std::string take_dialog_grab(const tk::Widget& window) {
    tk::Interp& interp = window.interp();
    const std::string previous = interp.call({"grab", "current"});
    const std::string path = window.path();
    // The grab needs a viewable window.
    if (!interp.try_call({"grab", "set", path}))
        window.bind("<Map>", [&interp, path] {
            if (interp.call({"grab", "current"}) != path) interp.try_call({"grab", "set", path});
        });
    return previous;
}

void close_dialog_window(const tk::Widget& window, const std::string& previous_grab) noexcept {
    if (!window.exists()) return;
    tk::Interp& interp = window.interp();
    const std::string path = window.path();
    interp.try_call({"grab", "release", path});
    window.destroy();
    if (!previous_grab.empty() && previous_grab != path && tk::Widget(interp, previous_grab).exists())
        interp.try_call({"grab", "set", previous_grab});
}

}  // namespace corvanta
