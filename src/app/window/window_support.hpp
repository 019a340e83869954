// Small helpers shared by the main window's panels. UI thread only; never throw.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/root_services.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class CorvantaApp;

// A dialog's top-level and the content frame that fills it.
struct DialogFrame {
    tk::Widget window;
    tk::Widget content;
};
// Builds a titled top-level (named name, or a fresh name for "") over owner, a
// transient while owner is shown, placed and sized as the dialogs of its
// geometry role are, with a padded content frame in its one stretching cell.
DialogFrame build_dialog_frame(CorvantaApp& app, const tk::Widget& owner, std::string_view name,
                               const std::string& title, const std::string& geometry_role, const DialogSize& size,
                               int padding);

// While a batch runs, says so and gives true: a second batch never starts beside it.
bool refused_while_batch_runs(CorvantaApp& app);

// Hooks into the shared tooltip and text fitting: a fixed tooltip on a
// widget, a command that hides the tooltip first, and a label that shortens
// its text to its width (the English key kept for re-translation).
void attach_tooltip(CorvantaApp& app, const tk::Widget& widget, const std::string& text);
void invoke_with_tooltip_hidden(CorvantaApp& app, const std::function<void()>& action);
void show_tooltip(CorvantaApp& app, const std::string& text, int screen_x, int screen_y);
void hide_tooltip(CorvantaApp& app);
void wire_fitted_label(CorvantaApp& app, const tk::Widget& label, const std::string& english_key);

}  // namespace corvanta
