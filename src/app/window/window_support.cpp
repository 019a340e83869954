#include "app/window/window_support.hpp"

#include "app/corvanta_app.hpp"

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
