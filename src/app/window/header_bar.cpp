#include "app/window/header_bar.hpp"

namespace corvanta {

tk::Widget HeaderBar::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "header_bar", {{"-style", "TFrame"}}));
    return frame;
}

}  // namespace corvanta
