#include "app/window/automation_dialog.hpp"

#include <algorithm>
#include <filesystem>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/shell/dialog_keys.hpp"
#include "app/state_variables.hpp"
#include "constants.hpp"
#include "services/automation_store.hpp"
#include "services/automation_worker.hpp"
#include "services/batch_runner.hpp"
#include "services/preset_manager.hpp"
#include "text.hpp"
#include "tk/scroll.hpp"
#include "tk/wm.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

std::string list_row_text(const AutomationRule& rule) {
    return rule.name + " | " + rule.folder + " | " + rule.preset + " | runs: " + std::to_string(rule.runs);
}


}  // namespace

void AutomationDialog::open(std::optional<int> edit_index, const std::string& edit_name) {
    teardown();
    const tk::Widget root(interp, app.root);

    window = own(tk::toplevel(root, "", {{"-background", app.theme_color("surface")}}));
    // Kept unmapped while it is built and fitted: mapped at once, the window
    // manager would frame it at its first size, keep that size and place it
    // by the fitted one, past the screen's edge on a small screen.
    tk::attempt([&] { tk::wm::withdraw(window); });
    tk::attempt([&] { tk::wm::title(window, app.t("Automation Rules")); });
    tk::make_transient_if_shown(window, root);
    const DialogSize size{820, 620, 740, 520};
    app.apply_dialog_geometry(window.path(), "default", size);

    const tk::Widget content = tk::ttk_frame(window, "content", {{"-padding", 14}, {"-style", "Surface.TFrame"}});
    content.pack({{"-fill", "both"}, {"-expand", 1}});
    content.grid_columnconfigure(0, {{"-weight", 1}});
    content.grid_rowconfigure(1, {{"-weight", 1}});

    tk::ttk_label(content, "heading", {{"-text", app.t("Automation Rules")}, {"-style", "CardTitle.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-pady", tk::Arg(std::vector<std::string>{"0", "10"})}});

    const tk::Widget panel = tk::ttk_frame(content, "list_panel", {{"-style", "Surface.TFrame"}});
    panel.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    panel.grid_columnconfigure(0, {{"-weight", 1}});
    panel.grid_rowconfigure(1, {{"-weight", 1}});
    tk::ttk_label(panel, "label", {{"-text", app.t("Rules")}, {"-style", "Muted.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-pady", tk::Arg(std::vector<std::string>{"0", "4"})}});
    list = tk::listbox(panel, "rules",
                       {{"-selectmode", "extended"},
                        {"-exportselection", 0},
                        {"-font", tk::Arg(std::vector<std::string>{"Segoe UI", "10"})},
                        {"-background", app.theme_color("surface_alt")},
                        {"-foreground", app.theme_color("text")},
                        {"-selectbackground", app.theme_color("selection")},
                        {"-selectforeground", app.theme_color("selection_text")},
                        {"-borderwidth", 1},
                        {"-highlightthickness", 0},
                        {"-activestyle", "none"}});
    list.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
    const tk::Widget scrollbar = tk::ttk_scrollbar(panel, "scroll", {{"-orient", "vertical"}});
    scrollbar.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "ns"}});
    tk::link_scrollbar(list, scrollbar);
    list.bind("<<ListboxSelect>>", [this] { on_select(); });

    const tk::Widget form = tk::ttk_frame(content, "form", {{"-style", "Surface.TFrame"}});
    form.grid({{"-row", 2}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", tk::Arg(std::vector<std::string>{"12", "0"})}});
    form.grid_columnconfigure(1, {{"-weight", 1}});
    const tk::Opts label_grid = {{"-column", 0}, {"-sticky", "w"}, {"-padx", tk::Arg(std::vector<std::string>{"0", "10"})}, {"-pady", 4}};
    auto form_label = [&](const char* name, const char* text, int row) {
        tk::Opts grid = label_grid;
        grid.push_back({"-row", row});
        tk::ttk_label(form, name, {{"-text", app.t(text)}}).grid(grid);
    };
    form_label("name_label", "Name", 0);
    name_entry = tk::ttk_entry(form, "name");
    name_entry.grid({{"-row", 0}, {"-column", 1}, {"-columnspan", 2}, {"-sticky", "ew"}, {"-pady", 4}});
    form_label("preset_label", "Preset", 1);
    preset_combo = tk::ttk_combobox(form, "preset", {{"-state", "readonly"}});
    preset_combo.grid({{"-row", 1}, {"-column", 1}, {"-columnspan", 2}, {"-sticky", "ew"}, {"-pady", 4}});
    preset_combo.bind("<Button-1>", [this] { refresh_preset_choices(); });
    preset_combo.bind("<FocusIn>", [this] { refresh_preset_choices(); });
    form_label("folder_label", "Folder", 2);
    folder_entry = tk::ttk_entry(form, "folder");
    folder_entry.grid({{"-row", 2}, {"-column", 1}, {"-sticky", "ew"}, {"-pady", 4}});
    browse_button = tk::ttk_button(form, "browse", {{"-text", app.t("Browse")}, {"-style", "Queue.TButton"}})
                        .on_command([this] { browse_folder(); });
    browse_button.grid({{"-row", 2}, {"-column", 2}, {"-padx", tk::Arg(std::vector<std::string>{"8", "0"})}, {"-pady", 4}});

    const tk::Widget actions = tk::ttk_frame(content, "actions", {{"-style", "Surface.TFrame"}});
    actions.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "w"}, {"-pady", tk::Arg(std::vector<std::string>{"12", "0"})}});
    struct Action {
        const char* name;
        const char* text;
        tk::Widget* widget;
        std::function<void()> fn;
    };
    const std::vector<Action> rows = {
        {"add", "Add/Update Rule", &add_button, [this] { add_or_update_rule(); }},
        {"up", "Move Up", &up_button, [this] { move_selected(-1); }},
        {"down", "Move Down", &down_button, [this] { move_selected(+1); }},
        {"delete", "Delete Selected", &delete_button, [this] { delete_selected(); }},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        *rows[i].widget = tk::ttk_button(actions, rows[i].name, {{"-text", app.t(rows[i].text)}, {"-style", "Queue.TButton"}})
                              .on_command(rows[i].fn);
        rows[i].widget->pack({{"-side", "left"}, {"-padx", tk::Arg(std::vector<std::string>{i == 0 ? "0" : "8", "0"})}});
    }

    const tk::Widget footer = tk::ttk_frame(content, "footer", {{"-style", "Surface.TFrame"}});
    footer.grid({{"-row", 4}, {"-column", 0}, {"-sticky", "ew"}, {"-pady", tk::Arg(std::vector<std::string>{"14", "0"})}});
    close_button = tk::ttk_button(footer, "close", {{"-text", app.t("Close")}, {"-style", "ModalSecondary.TButton"}})
                       .on_command([this] { close(); });
    close_button.pack({{"-side", "right"}});
    // Return in the form adds or updates the rule; Escape closes.
    bind_dialog_keys(interp, window.path(), add_button.path(), close_button.path());

    // Modal once the window manager has mapped it (a grab on an unmapped window fails).
    const std::string path = window.path();
    window.bind("<Map>", [this, path](const tk::Words& words) {
        if (!words.empty() && words[0] == path) interp.try_call({"grab", "set", path});
    }, {"%W"});

    const std::string selected = trim(app.vars->preset_var.get());
    refresh_preset_choices();
    preset_combo.call({"set", selected.empty() ? std::string(FALLBACK_PRESET_NAME) : selected});

    std::optional<std::size_t> position;
    if (edit_index && *edit_index >= 0) position = static_cast<std::size_t>(*edit_index);
    if (!edit_index) position = app.selected_automation_table_position();
    if (!edit_name.empty()) {
        const auto rules = app.automation->copy_rows();
        const auto it = std::find_if(rules.begin(), rules.end(), [&](const AutomationRule& r) { return r.name == edit_name; });
        if (it != rules.end()) position = static_cast<std::size_t>(it - rules.begin());
    }
    fill_list();
    if (position && *position < static_cast<std::size_t>(std::stoi(list.call({"size"})))) {
        select_row(*position);
        interp.try_call({"focus", list.path()});
        interp.try_call({"raise", window.path()});
    }

    app.fit_dialog_to_content(window.path(), "default", 740, 520, false);
    tk::attempt([&] { tk::wm::deiconify(window); });
}

void AutomationDialog::show_alert(std::string_view kind, const std::string& message) {
    app.show_alert_dialog(std::string(kind), std::string(APP_NAME), message, window.path());
}

std::vector<std::string> AutomationDialog::preset_names() const {
    std::vector<std::string> names = app.preset_manager ? app.preset_manager->list_names() : std::vector<std::string>{};
    if (names.empty()) names.emplace_back(FALLBACK_PRESET_NAME);
    return names;
}

void AutomationDialog::refresh_preset_choices() {
    if (!preset_combo.exists()) return;
    const std::vector<std::string> names = preset_names();
    preset_combo.configure({{"-values", tk::Arg(names)}});
    const std::string current = trim(preset_combo.call({"get"}));
    if (std::find(names.begin(), names.end(), current) == names.end()) preset_combo.call({"set", names.front()});
}

void AutomationDialog::set_entry(const tk::Widget& entry, const std::string& text) {
    entry.call({"delete", 0, "end"});
    entry.call({"insert", 0, text});
}

void AutomationDialog::fill_list() {
    list.call({"delete", 0, "end"});
    for (const AutomationRule& rule : app.automation->copy_rows()) list.call({"insert", "end", list_row_text(rule)});
}

void AutomationDialog::select_row(std::size_t position) {
    list.call({"selection", "clear", 0, "end"});
    list.call({"selection", "set", position});
    list.call({"activate", position});
    list.call({"see", position});
    load_rule_into_form(position);
}

std::vector<std::size_t> AutomationDialog::selected_positions() const {
    std::vector<std::size_t> positions;
    if (!list.exists()) return positions;
    for (const std::string& index : interp.call_list({list.path(), "curselection"})) {
        positions.push_back(static_cast<std::size_t>(std::stoul(index)));
    }
    return positions;
}

void AutomationDialog::load_rule_into_form(std::size_t position) {
    const auto rules = app.automation->copy_rows();
    if (position >= rules.size()) return;
    set_entry(name_entry, rules[position].name);
    set_entry(folder_entry, rules[position].folder);
    preset_combo.call({"set", rules[position].preset});
}

void AutomationDialog::on_select() {
    const auto positions = selected_positions();
    if (!positions.empty()) load_rule_into_form(positions.front());
}

void AutomationDialog::browse_folder() {
    const std::string chosen = app.choose_directory("Select watch folder");
    if (!chosen.empty() && folder_entry.exists()) set_entry(folder_entry, chosen);
}

void AutomationDialog::commit_change() {
    try {
        app.save_automation_rules();
    } catch (const std::exception& error) {
        show_alert("error", fill_fields(app.t("Could not save the automation rules:\n{error}"), {{"error", error.what()}}));
    }
    app.refresh_automation_table();
}

void AutomationDialog::add_or_update_rule() {
    refresh_preset_choices();
    const std::string name = trim(name_entry.call({"get"}));
    const std::string folder = trim(folder_entry.call({"get"}));
    const std::string preset = trim(preset_combo.call({"get"}));
    if (name.empty() || folder.empty() || preset.empty()) {
        show_alert("warning", app.t("Name, folder, and preset are required."));
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        show_alert("warning", app.t("Selected watch folder does not exist."));
        return;
    }

    std::vector<std::string> messages;
    if (const auto settings = app.preset_manager->get(preset)) {
        BatchRunner runner(build_automation_settings(*settings, app.application_choices()), {}, "");
        messages = runner.validate();
    } else {
        messages.emplace_back("Selected preset does not exist.");
    }
    if (!messages.empty()) {
        std::string shown;
        for (std::size_t i = 0; i < messages.size() && i < 10; ++i) {
            if (i > 0) shown += "\n";
            shown += app.t(messages[i]);
        }
        show_alert("error", shown);
        return;
    }

    std::size_t position = 0;
    try {
        position = app.automation->add_or_update_rule(name, folder, preset);
    } catch (const std::exception& error) {
        show_alert("error", error.what());
        return;
    }
    commit_change();
    if (!is_open()) return;
    fill_list();
    select_row(position);
}

void AutomationDialog::move_selected(int direction) {
    const auto positions = selected_positions();
    if (positions.empty()) return;
    if (!app.automation->move_rule(positions.front(), direction)) return;
    commit_change();
    if (!is_open()) return;
    fill_list();
    select_row(positions.front() + direction);
}

void AutomationDialog::delete_selected() {
    const auto positions = selected_positions();
    if (positions.empty()) return;
    app.automation->delete_rules(positions);
    commit_change();
    if (!is_open()) return;
    fill_list();
    const std::size_t remaining = app.automation->copy_rows().size();
    if (remaining > 0) select_row(std::min(*std::min_element(positions.begin(), positions.end()), remaining - 1));
}

}  // namespace corvanta
