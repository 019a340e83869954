#include "app/window/results_panel.hpp"

namespace corvanta {

tk::Widget ResultsPanel::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "results_panel", {{"-style", "Surface.TFrame"}}));
    return frame;
}

}  // namespace corvanta
