#include "app/window/window_support.hpp"

#include "app/corvanta_app.hpp"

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
