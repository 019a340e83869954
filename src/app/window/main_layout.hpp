// The main layout: the body between header and footer, an auto-scroll
// container holding the left panel (queue, results, automation) and the right
// panel (options card), side by side on a wide window and stacked on a narrow
// one. Built by CorvantaApp::build_ui. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/component.hpp"
#include "tk/timer.hpp"

namespace corvanta {

// A canvas that scrolls one inner frame and shows each scrollbar only while
// its view does not cover everything. Lives as long as its canvas.
struct ScrollContainer {
    tk::Widget canvas, vbar, hbar, inner;
    std::string item;
    int min_content_width = 0;
    int fixed_content_width = 0;  // 0: none
    // Settle guard: a scrollbar that flipped too often in a short while stays
    // shown, so that showing one bar cannot hide the other in an endless loop.
    int vflips = 0, hflips = 0;
    tk::Timer settle_timer;
    tk::Timer idle_refresh;

    void refresh();
    void update_bar(bool vertical);
};

class MainLayout : public Component {
public:
    using Component::Component;
    // Builds the body shell, its scroll container and the two panels (empty)
    // inside the root; returns the body shell (packed).
    tk::Widget build(const tk::Widget& root);

    // Re-grids the panels for a column mode.
    void arrange(bool single_column);

    tk::Widget body_shell;
};

}  // namespace corvanta
