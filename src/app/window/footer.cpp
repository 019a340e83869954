/*
 * Builds the footer across the bottom of the root window: a one-pixel rule in the theme's line
 * colour, a status label bound to the application's status variable so it updates by itself, and
 * an Error Log button that opens the error-log dialog.
 */
#include "app/window/footer.hpp"

#include "app/corvanta_app.hpp"
#include "app/state_variables.hpp"
#include "app/window/window_support.hpp"

namespace corvanta {

tk::Widget Footer::build(const tk::Widget& parent) {
    // own() ties the frame to this component, so the frame and its children go with it.
    frame = own(tk::ttk_frame(parent, "footer", {{"-style", "Root.TFrame"},
                                                 {"-padding", std::vector<std::string>{"20", "0", "20", "18"}}}));
    frame.pack({{"-side", "bottom"}, {"-fill", "x"}});
    tk::frame(frame, "rule",
              {{"-height", 1},
               {"-borderwidth", 0},
               {"-highlightthickness", 0},
               {"-background", app.theme_color("line")}})
        .pack({{"-fill", "x"}, {"-pady", std::vector<std::string>{"0", "10"}}});
    const tk::Widget row = tk::ttk_frame(frame, "row", {{"-style", "Root.TFrame"}});
    row.pack({{"-fill", "x"}});
    status_label = tk::ttk_label(row, "status", {{"-textvariable", app.vars->status_var.name()},
                                                 {"-style", "RootMuted.TLabel"}});
    status_label.pack({{"-side", "left"}});
    // The button's callback keeps a raw pointer to the application, so the application must
    // outlive the button.
    CorvantaApp* owner = &app;
    error_log_button = tk::ttk_button(row, "error_log", {{"-text", app.t("Error Log")}, {"-cursor", "hand2"}});
    error_log_button.on_command([owner] { owner->open_error_log_dialog(); });
    error_log_button.pack({{"-side", "right"}});
    return frame;
}

}  // namespace corvanta
