#include "app/settings/settings_pages.hpp"

namespace corvanta {

tk::Widget SettingsPages::build(const tk::Widget& parent) {
    frame = own(tk::ttk_frame(parent, "settings_pages", {{"-style", "Surface.TFrame"}}));
    return frame;
}

}  // namespace corvanta
