/*
 * Wires a view and its scrollbar through each other's Tk command options. It also shows or hides a
 * gridded bar according to the fractions a view reports.
 */
#include "tk/scroll.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::tk {

bool shows_everything(const Words& fractions) {
    if (fractions.size() < 2) return true;
    try {
        // Example: "0.0 1.0" covers everything and "0.2 0.8" does not. stod throws on a word that
        // is no number, which counts as everything.
        return std::stod(fractions[0]) <= 0.0 && std::stod(fractions[1]) >= 1.0;
    } catch (const std::exception&) {
        return true;
    }
}

void link_scrollbar(const Widget& view, const Widget& bar, Axis axis, std::function<void(const Words&)> moved) {
    const char* view_command = axis == Axis::vertical ? "yview" : "xview";
    // The command is a list, so the bar runs "path yview" with the toolkit's own arguments
    // appended, such as moveto and a fraction.
    bar.configure({{"-command", std::vector<std::string>{view.path(), view_command}}});
    // A copy captured by value, so the callback does not depend on the caller's object.
    const Widget shown_bar = bar;
    view.set_command(axis == Axis::vertical ? "-yscrollcommand" : "-xscrollcommand",
                     [shown_bar, moved = std::move(moved)](const Words& fractions) {
                         if (!shown_bar.exists()) return;
                         // Missing fractions default to 0 and 1, a bar showing all.
                         shown_bar.call({"set", fractions.size() > 0 ? fractions[0] : "0",
                                         fractions.size() > 1 ? fractions[1] : "1"});
                         if (moved) moved(fractions);
                     });
}

void show_while_needed(const Widget& bar, const Words& fractions) {
    if (!bar.exists()) return;
    const bool needed = !shows_everything(fractions);
    const bool shown = bar.manager() == "grid";
    if (needed && !shown) bar.grid();
    // grid_remove keeps the bar's grid options, so the next grid puts it back where it was.
    if (!needed && shown) bar.grid_remove();
}

}  // namespace corvanta::tk
