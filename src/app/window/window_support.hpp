// Small helpers shared by the main window's panels. UI thread only; never throw.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tk/widget.hpp"

namespace corvanta {

class CorvantaApp;

// Hooks into the shared tooltip and text fitting: a fixed tooltip on a
// widget, a command that hides the tooltip first, and a label that shortens
// its text to its width (the English key kept for re-translation).
void attach_tooltip(CorvantaApp& app, const tk::Widget& widget, const std::string& text);
void invoke_with_tooltip_hidden(CorvantaApp& app, const std::function<void()>& action);
void show_tooltip(CorvantaApp& app, const std::string& text, int screen_x, int screen_y);
void hide_tooltip(CorvantaApp& app);
void wire_fitted_label(CorvantaApp& app, const tk::Widget& label, const std::string& english_key);

}  // namespace corvanta
