// Small helpers shared by the main window's panels: palette colours with the
// dark theme as fallback.
// UI thread only; never throw.
#pragma once

#include <string>
#include <string_view>

namespace corvanta {

class CorvantaApp;

// A colour of the effective palette; the dark theme's value before styles exist.
std::string palette_color(const CorvantaApp& app, std::string_view name);

}  // namespace corvanta

#include <functional>
#include <utility>
#include <vector>

#include "tk/widget.hpp"

namespace corvanta {

// Hooks into the shared tooltip and text fitting: a fixed tooltip on a
// widget, a command that hides the tooltip first, and a label that shortens
// its text to its width (the English key kept for re-translation).
void attach_tooltip(CorvantaApp& app, const tk::Widget& widget, const std::string& text);
void invoke_with_tooltip_hidden(CorvantaApp& app, const std::function<void()>& action);
void show_tooltip(CorvantaApp& app, const std::string& text, int screen_x, int screen_y);
void hide_tooltip(CorvantaApp& app);
void wire_fitted_label(CorvantaApp& app, const tk::Widget& label, const std::string& english_key);

// Fills "{name}" placeholders of a (translated) template.
std::string fill_placeholders(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace corvanta
