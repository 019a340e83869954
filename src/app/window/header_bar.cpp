/*
 * Builds the header bar: an optional app icon, the title and subtitle, the version, and five
 * action buttons. It also holds the preset, About and header-icon handlers. The header icon is
 * scaled on its own thread by start_header_icon_scaling, unless the options already carry one, and
 * load_header_icon collects it into a Tk photo that build reads through header_icon_image. The
 * buttons come from a static table of glyph, style, tooltip, member function and HeaderBar slot.
 * The tray button shows only while minimize_to_tray_var is set. refresh_preset_values picks the
 * preset from the current choice, the stored last_preset, or the first known name.
 */
#include "app/window/header_bar.hpp"

#include <algorithm>
#include <array>

#include "app/corvanta_app.hpp"
#include "app/own_thread.hpp"
#include "app/window/header_section.hpp"
#include "app/state_variables.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"
#include "widgets/about_dialog.hpp"
#include "widgets/preset_dialog.hpp"
#include "app/root.hpp"
#include "constants.hpp"
#include "text.hpp"
#include "app/window/window_support.hpp"

namespace corvanta {

namespace {

// The header's action buttons in their order; the tray button is the fourth.
struct HeaderAction {
    const char* glyph;
    const char* style;
    const char* tooltip;
    // The controller member that the button runs.
    void (CorvantaApp::*action)();
    // The HeaderBar member that receives the button once it is built.
    tk::Widget HeaderBar::*slot;
};

}  // namespace

// With no icon in the options, scaling starts early on its own thread, and load_header_icon picks
// up the result.
void CorvantaApp::start_header_icon_scaling() {
    if (!options_.header_icon)
        header_->header_icon_scaling = start_on_own_thread([] { return scaled_app_icon(HEADER_ICON_SIDE); });
}

void CorvantaApp::load_header_icon() {
    // Tries the options' icon first, then the result of the earlier scaling if one was started,
    // and otherwise scales here on the calling thread.
    const IconPixels pixels = options_.header_icon                   ? std::move(*options_.header_icon)
                              : header_->header_icon_scaling.valid() ? header_->header_icon_scaling.get()
                                                                     : scaled_app_icon(HEADER_ICON_SIDE);
    // Cleared after the move so a later call does not reuse moved-from pixels.
    options_.header_icon.reset();
    header_->header_icon_image = create_icon_photo(interp, pixels);
}

const std::string& CorvantaApp::header_icon_image() const { return header_->header_icon_image; }

tk::Widget HeaderBar::build(const tk::Widget& parent) {
    static const std::array<HeaderAction, 5> actions = {{
        {"\u25B6", "HeaderAccent.TButton", "Start Batch", &CorvantaApp::on_start_stop_button, &HeaderBar::start_button},
        {"\U0001F9E9", "HeaderIcon.TButton", "Preset", &CorvantaApp::open_preset_dialog, &HeaderBar::preset_button},
        {"\u2699", "HeaderIcon.TButton", "Settings", &CorvantaApp::open_settings_dialog, &HeaderBar::settings_button},
        {"\U0001F4E5", "HeaderIcon.TButton", "Tray", &CorvantaApp::minimize_to_tray, &HeaderBar::tray_button},
        {"?", "HeaderIcon.TButton", "About", &CorvantaApp::open_about, &HeaderBar::about_button},
    }};
    frame = own(tk::ttk_frame(parent, "header", {{"-style", "Root.TFrame"},
                                                 {"-padding", std::vector<std::string>{"16", "10", "16", "6"}}}));
    frame.pack({{"-side", "top"}, {"-fill", "x"}});
    // Column 0 takes all extra width, which keeps the version and buttons against the right edge.
    frame.grid_columnconfigure(0, {{"-weight", 1}});
    frame.grid_columnconfigure(1, {{"-weight", 0}});

    const tk::Widget title_block = tk::ttk_frame(frame, "title", {{"-style", "Root.TFrame"}});
    title_block.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "ew"}});
    int text_column = 0;
    if (!app.header_icon_image().empty()) {
        tk::ttk_label(title_block, "icon", {{"-style", "Root.TLabel"}, {"-image", app.header_icon_image()}})
            .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsw"}, {"-padx", std::vector<std::string>{"0", "8"}}});
        // For example, with an icon, the icon sits in column 0 and the text in column 1; without
        // one, the text takes column 0 and that column stretches.
        text_column = 1;
    }
    title_block.grid_columnconfigure(text_column, {{"-weight", 1}});
    const tk::Widget stack = tk::ttk_frame(title_block, "text", {{"-style", "Root.TFrame"}});
    stack.grid({{"-row", 0}, {"-column", text_column}, {"-sticky", "ew"}});
    stack.grid_columnconfigure(0, {{"-weight", 1}});
    tk::ttk_label(stack, "name", {{"-text", std::string(APP_NAME)}, {"-style", "RootTitle.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    const std::string subtitle_key = "Batch process images and videos for export, conversion, and organization.";
    subtitle_label = tk::ttk_label(stack, "subtitle", {{"-text", app.t(subtitle_key)}, {"-style", "RootMuted.TLabel"}});
    subtitle_label.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", std::vector<std::string>{"2", "0"}}});
    wire_fitted_label(app, subtitle_label, subtitle_key);

    const tk::Widget right = tk::ttk_frame(frame, "actions", {{"-style", "Root.TFrame"}});
    right.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ne"}, {"-padx", std::vector<std::string>{"12", "0"}}});
    version_label = tk::ttk_label(right, "version", {{"-text", "Version " + std::string(VERSION)},
                                                     {"-style", "RootMuted.TLabel"}, {"-anchor", "e"}});
    version_label.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "e"}});
    const tk::Widget buttons = tk::ttk_frame(right, "buttons", {{"-style", "Root.TFrame"}});
    buttons.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "e"}, {"-pady", std::vector<std::string>{"4", "0"}}});
    for (int i = 0; i < static_cast<int>(actions.size()); ++i) {
        const HeaderAction& row = actions[i];
        tk::Widget button = tk::ttk_button(buttons, "", {{"-text", row.glyph}, {"-style", row.style}, {"-width", 3}});
        CorvantaApp* owner = &app;
        // The member-function pointer is copied into the callback, so the static table is not read
        // when the button is pressed.
        button.on_command([owner, action = row.action] { invoke_with_tooltip_hidden(*owner, [owner, action] { (owner->*action)(); }); });
        // The first button has no left gap and each later one has 6 pixels.
        button.grid({{"-row", 0}, {"-column", i}, {"-padx", std::vector<std::string>{i == 0 ? "0" : "6", "0"}}});
        attach_tooltip(app, button, app.t(row.tooltip));
        // This stores the button in its slot, such as tray_button, which update_start_button_state
        // and update_actions_visibility then use.
        this->*row.slot = button;
    }
    // A header rebuilt while a batch runs offers Stop, as before.
    app.update_start_button_state();
    update_actions_visibility();
    return frame;
}

void HeaderBar::update_actions_visibility() {
    // Before build creates the tray button there is nothing to show or hide.
    if (!tray_button.exists()) return;
    try {
        if (app.vars->minimize_to_tray_var.get()) {
            // grid with no options shows the button again with the settings that grid_remove kept.
            // Tk errors are swallowed here.
            tray_button.grid();
        } else {
            tray_button.grid_remove();
        }
    } catch (const std::exception&) {
    }
}

void CorvantaApp::update_header_actions_visibility() {
    // Does nothing while there is no header bar.
    if (header_bar) header_bar->update_actions_visibility();
}

}  // namespace corvanta

namespace corvanta {

void CorvantaApp::open_about() {
    // The window is modal: a second one only replaces one that was closed.
    if (about_dialog && about_dialog->is_open()) return;
    // The old dialog is destroyed before the new one is created.
    about_dialog.reset();
    about_dialog = std::make_unique<AboutDialog>(interp, root);
}

void CorvantaApp::open_preset_dialog() {
    std::string chosen;
    if (preset_manager) {
        PresetDialog dialog(interp, root, preset_manager, gather_settings(), trim(vars->preset_var.get()));
        // wait blocks until the dialog closes. chosen stays empty when it is cancelled or when
        // there is no preset manager.
        dialog.wait();
        chosen = dialog.selected_preset;
    }
    // Refreshed whatever the outcome, so the preset value stays in step with the manager's names.
    refresh_preset_values();
    if (chosen.empty()) return;
    // Writing the choice also writes the UI state (the preset variable's live update).
    vars->preset_var.set(chosen);
    apply_selected_preset();
}

void CorvantaApp::refresh_preset_values() {
    // With no manager or no names, the preset is cleared and the UI state is not saved.
    const std::vector<std::string> names = preset_manager ? preset_manager->list_names() : std::vector<std::string>{};
    if (names.empty()) {
        vars->preset_var.set("");
        return;
    }
    const auto known = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    const std::string current = trim(vars->preset_var.get());
    std::string stored;
    const Json& app_state = ui_state_record();
    if (app_state.is_object()) {
        const auto it = app_state.find("last_preset");
        if (it != app_state.end() && it->is_string()) stored = trim(it->get<std::string>());
    }
    // For example, with names {"A","B"}, current "C" and stored "B", the result is "B"; if stored
    // were "", it would be "A".
    vars->preset_var.set(known(current) ? current : known(stored) ? stored : names.front());
    save_ui_state();
}

}  // namespace corvanta
