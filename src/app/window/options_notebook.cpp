#include "app/window/options_notebook.hpp"

namespace corvanta {

tk::Widget OptionsNotebook::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "options_notebook", {{"-style", "Surface.TFrame"}}));
    return frame;
}

}  // namespace corvanta
