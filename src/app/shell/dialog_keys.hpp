// The keyboard of a dialog window: Return presses the focused button, or the
// dialog's default button; Escape presses its cancel or close button; the
// default button has the focus once the window is shown; and when the window
// is destroyed the focus goes back to the widget that had it before (the
// owner's window when that one is gone). UI thread only; never throws into Tcl.
#pragma once

#include <string>

#include "tk/interp.hpp"

namespace corvanta {

// Call once the buttons exist, before the dialog is shown (the focus it had
// before is taken now). Either button path may be empty.
void bind_dialog_keys(tk::Interp& interp, const std::string& dialog, const std::string& default_button,
                      const std::string& cancel_button);

// The widget that should have the focus in the dialog now: the one it had
// last, or its default button.
std::string dialog_focus_widget(tk::Interp& interp, const std::string& dialog);

}  // namespace corvanta
