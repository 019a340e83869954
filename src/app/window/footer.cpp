#include "app/window/footer.hpp"

namespace corvanta {

tk::Widget Footer::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "footer", {{"-style", "TFrame"}}));
    return frame;
}

}  // namespace corvanta
