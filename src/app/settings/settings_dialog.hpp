// The modal "Settings" window: interface language, theme, FFmpeg, start options,
// the background and speech models and the event log. Most controls write the
// controller's variables at once; Cancel puts back the values of the opening,
// Save checks the choices, offers missing model downloads and applies them.
// UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/component.hpp"
#include "tk/variable.hpp"
#include "tk/widget.hpp"

namespace corvanta {

class SettingsDialog : public Component {
public:
    using Component::Component;

    // The variables Cancel restores, by their UI-state keys.
    struct SnapshotKey {
        const char* key;
        const char* variable;
    };
    static const std::vector<SnapshotKey>& snapshot_keys();

    void open();
    // Save: false when a refusal or a download offer stopped it (the window stays open).
    bool save();
    void finish(const std::string& previous_language, const std::string& previous_theme);
    void cancel();
    void choose_ffmpeg_path();
    void choose_bg_model_path();
    void choose_subtitle_model_path();
    void choose_logging_path();
    bool is_open() const { return window.exists(); }
    // The widgets the visibility rules reach by reference name (settings_ffmpeg_path_entry,
    // settings_logging_path_button, ...); they stay set after the window is gone.
    const std::map<std::string, tk::Widget, std::less<>>& named_widgets() const { return named_widgets_; }

    // The values at opening, in the order of snapshot_keys().
    std::vector<std::string> snapshot;
    // The theme choice at opening: what Save compares with.
    std::string opening_theme;
    // The background and speech model choices at opening (source and model of each).
    std::string opening_bg_model, opening_speech_model;
    std::string bg_model_choice() const;
    std::string speech_model_choice() const;

    tk::Widget window, content, help_button, save_button, cancel_button;
    tk::Widget language_combo, theme_combo, ffmpeg_mode_combo, bg_source_combo, subtitle_source_combo,
        logging_level_combo, logging_path_mode_combo, logging_check;
    // The labels the comboboxes show, and the dialog's status line.
    std::unique_ptr<tk::TextVar> language_label, theme_label, ffmpeg_mode_label, bg_source_label,
        subtitle_source_label, logging_level_label, logging_path_mode_label, status;

private:
    std::map<std::string, tk::Widget, std::less<>> named_widgets_;
    struct ComboRow;
    struct ModelSection;
    void build();
    void build_window();
    void make_label_vars();
    void build_general();
    void build_start_options();
    void build_models();
    void build_model_section(const ModelSection& section);
    void build_logging();
    void build_footer();
    tk::Widget add_section(const char* name, const char* english, int row);
    tk::Widget add_label(const tk::Widget& parent, const char* name, const char* english);
    tk::Widget add_button(const tk::Widget& parent, const char* name, const char* english, std::function<void()> fn);
    tk::Widget add_combo(const tk::Widget& parent, const char* name, int width, const std::vector<std::string>& values,
                         tk::TextVar& label, std::function<void(const std::string&)> chosen);
    void add_combo_rows(const tk::Widget& parent, const std::vector<ComboRow>& rows);
    void refuse(const std::string& english);
    bool offer_download(const std::string& model_name, const std::string& folder);
    void sync_labels();
    // A chooser's answer (empty: cancelled) sets its mode and path, shows its rows and is stored at once.
    void take_choice(const std::string& path, tk::TextVar& mode_var, const char* mode, tk::TextVar& path_var,
                     void (CorvantaApp::*update_rows)());
};

}  // namespace corvanta
