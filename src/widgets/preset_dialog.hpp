// The preset manager window: load a preset into the form, save the form's
// settings as a preset, reorder, delete, import and export presets. Every change
// goes through the preset store, which writes its file at once; a store failure
// is shown as an error alert and the list shows what the store holds. The window
// takes its texts, palette, geometry, questions and choosers from the root
// services of its master, with a plain toolkit fallback for each.
// UI thread only. Construction throws tk::TclError when the toolkit refuses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/root_services.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"
#include "tk/scope.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class PresetDialog {
public:
    PresetDialog(tk::Interp& interp, const std::string& master, std::shared_ptr<PresetManager> preset_manager,
                 BatchSettings current_settings, std::string current_preset);
    ~PresetDialog();
    PresetDialog(const PresetDialog&) = delete;
    PresetDialog& operator=(const PresetDialog&) = delete;

    void refresh();
    std::string get_selected_name() const;
    void apply_selected();
    void move_selected(int direction);
    void save_current_as();
    void delete_selected();
    void import_presets();
    void export_presets();
    // Runs the event loop until the window is gone (Load, Close, the close button).
    void wait();
    void close() noexcept;
    bool is_open() const noexcept { return window.exists(); }

    std::shared_ptr<PresetManager> preset_manager;
    BatchSettings current_settings;
    std::string current_preset;
    std::string selected_preset;

    tk::Widget window, canvas, content, listbox, scrollbar;
    // The Save box while it is open.
    tk::Widget save_box, save_entry;

private:
    std::string t(std::string_view text) const;
    std::string color(const std::string& key) const;
    void build();
    void update_scroll_area();
    void show_error(const std::string& message) const;
    // Runs a change of the store; a failure is shown, and the list refilled either way.
    template <class F>
    bool store_change(F&& change);

    tk::Interp& interp_;
    std::string master_;
    std::shared_ptr<RootServices> services_;
    tk::Scope scope_;
    std::string previous_grab_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvanta
