#include "app/window/window_support.hpp"

#include <map>

#include "app/corvanta_app.hpp"
#include "constants.hpp"

namespace corvanta {

std::string palette_color(const CorvantaApp& app, std::string_view name) {
    if (app.root_services) {
        const auto found = app.root_services->colors.find(std::string(name));
        if (found != app.root_services->colors.end()) return found->second;
    }
    static const std::map<std::string_view, std::string_view> dark = {
        {"surface", "#1a1d21"}, {"surface_alt", "#23272c"}, {"surface_soft", "#2c3137"}, {"line", "#343a40"},
        {"accent", "#d9dde1"},  {"accent_glow", "#f5f7f9"}, {"drop_surface", "#24282d"}, {"text", "#f1f3f5"},
        {"muted", "#a7adb4"},
    };
    const auto found = dark.find(name);
    return found != dark.end() ? std::string(found->second) : std::string("#1a1d21");
}

}  // namespace corvanta

namespace corvanta {

std::string fill_placeholders(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

}  // namespace corvanta

namespace corvanta {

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
