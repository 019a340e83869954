#include "app/window/window_support.hpp"

#include "app/corvanta_app.hpp"
#include "constants.hpp"
#include "tk/wm.hpp"

namespace corvanta {

DialogFrame build_dialog_frame(CorvantaApp& app, const tk::Widget& owner, std::string_view name,
                               const std::string& title, const std::string& geometry_role, const DialogSize& size,
                               int padding) {
    DialogFrame frame;
    frame.window = tk::toplevel(owner, name, {{"-background", app.theme_color("surface")}});
    tk::wm::title(frame.window, title);
    tk::make_transient_if_shown(frame.window, owner);
    app.apply_dialog_geometry(frame.window.path(), geometry_role, size);
    frame.window.grid_columnconfigure(0, {{"-weight", 1}});
    frame.window.grid_rowconfigure(0, {{"-weight", 1}});
    frame.content = tk::ttk_frame(frame.window, "content", {{"-style", "Surface.TFrame"}, {"-padding", padding}});
    frame.content.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    frame.content.grid_columnconfigure(0, {{"-weight", 1}});
    return frame;
}

bool refused_while_batch_runs(CorvantaApp& app) {
    if (!app.is_batch_running()) return false;
    app.show_alert_dialog("info", std::string(APP_NAME), app.t("A batch is already running."));
    return true;
}

void attach_tooltip(CorvantaApp& app, const tk::Widget& widget, const std::string& text) {
    app.widget_tooltips[widget.path()] = text;
    app.attach_tooltip(widget, text);
}

void invoke_with_tooltip_hidden(CorvantaApp& app, const std::function<void()>& action) {
    app.invoke_with_tooltip_hidden(action);
}

void show_tooltip(CorvantaApp& app, const std::string& text, int screen_x, int screen_y) {
    app.show_tooltip(text, screen_x, screen_y);
}
void hide_tooltip(CorvantaApp& app) { app.hide_tooltip(); }

void wire_fitted_label(CorvantaApp& app, const tk::Widget& label, const std::string& english_key) {
    app.wire_label_overflow(label, english_key);
}

}  // namespace corvanta
