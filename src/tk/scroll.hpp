// Scrollbars wired to the view they scroll. UI thread only; never throws
// except where the toolkit refuses the wiring itself (TclError).
#pragma once

#include <functional>

#include "tk/widget.hpp"

namespace corvanta::tk {

enum class Axis { vertical, horizontal };

// Whether the fractions a view reports for its visible part ("first last")
// cover all of it; fewer than two words, or words that are not numbers,
// count as everything.
bool shows_everything(const Words& fractions);

// The bar moves the view, and the view's scrolling moves the bar; moved then
// gets the view's fractions (to show or hide the bar, redraw, ...). Lives as
// long as the two widgets.
void link_scrollbar(const Widget& view, const Widget& bar, Axis axis = Axis::vertical,
                    std::function<void(const Words& fractions)> moved = {});

// Shows bar (at its last grid place) while the fractions leave part of the view
// out, and hides it while they cover everything.
void show_while_needed(const Widget& bar, const Words& fractions);

}  // namespace corvanta::tk
