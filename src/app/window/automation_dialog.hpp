// The modal "Automation Rules" dialog: the list of rules and a small form to
// add or update, move and delete them. Every action changes the rules under
// their lock, writes the rules file and refreshes the main automation table at
// once; Close only closes. The dialog keeps no copy of the rules: its list is
// rebuilt from the store after every change. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/component.hpp"

namespace corvanta {

inline constexpr const char* FALLBACK_PRESET_NAME = "Ecommerce Product Images 1:1";

class AutomationDialog : public Component {
public:
    using Component::Component;

    // Builds the dialog over the main window and preselects a rule (see open_automation_dialog).
    void open(std::optional<int> edit_index, const std::string& edit_name);
    bool is_open() const { return window.exists(); }
    void close() noexcept { teardown(); }

    void add_or_update_rule();
    void move_selected(int direction);
    void delete_selected();
    void browse_folder();
    // Reads the preset names again, keeping the current choice when it is still one of them.
    void refresh_preset_choices();
    // Loads the first selected rule into the form.
    void on_select();
    std::vector<std::size_t> selected_positions() const;

    tk::Widget window, list, name_entry, preset_combo, folder_entry;
    tk::Widget browse_button, add_button, up_button, down_button, delete_button, close_button;

private:
    void show_alert(std::string_view kind, const std::string& message);
    void fill_list();
    void select_row(std::size_t position);
    void load_rule_into_form(std::size_t position);
    std::vector<std::string> preset_names() const;
    // Saves the rules and refreshes the main table; a failed write is shown.
    void commit_change();
    static void set_entry(const tk::Widget& entry, const std::string& text);
};

}  // namespace corvanta
