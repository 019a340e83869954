#include "app/window/queue_panel.hpp"

namespace corvanta {

tk::Widget QueuePanel::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "queue_panel", {{"-style", "Surface.TFrame"}}));
    return frame;
}

}  // namespace corvanta
