/*
 * Runs the modal settings window that edits the app's persisted settings variables. open() records
 * a snapshot of those variables, builds the window (general rows, start options, two model
 * sections, logging, status line, footer) and installs traces so the display labels and row
 * visibility follow the variables. The comboboxes show translated labels and write stored values
 * back through the app's display mappings. save() validates the log folder and the model choices,
 * offers to download a newly chosen catalogue model that is missing, writes the language and calls
 * finish(). cancel() restores the snapshot. The CorvantaApp methods at the end forward to the
 * single, lazily created dialog.
 */
#include "app/settings/settings_dialog.hpp"

#include <algorithm>
#include <functional>
#include <filesystem>
#include <system_error>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/shell/dialog_keys.hpp"
#include "app/state_variables.hpp"
#include "constants.hpp"
#include "processors/image/background_removal.hpp"
#include "processors/video/speech_models.hpp"
#include "app_folders.hpp"
#include "text.hpp"
#include "tk/wm.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// A choice trimmed; an empty one counts as its variable's default.
std::string choice_or_default(const tk::TextVar& var) {
    // Whitespace-only text counts as empty too, so "  " yields the variable's default.
    const std::string text = trim(var.get());
    return text.empty() ? var.default_value() : text;
}

// Grid options shared by the rows: west-aligned and one column wide by default, with no left
// padding, 10 pixels on the right and 4 vertically.
tk::Opts grid_at(int row, int column, const char* sticky = "w", int columnspan = 1) {
    return {{"-row", row}, {"-column", column}, {"-sticky", sticky}, {"-columnspan", columnspan},
            {"-padx", Strings{"0", "10"}}, {"-pady", 4}};
}

}  // namespace

// cancel() restores values by index, so this order must match the order of the snapshot vector
// that open() fills.
const std::vector<SettingsDialog::SnapshotKey>& SettingsDialog::snapshot_keys() {
    static const std::vector<SnapshotKey> keys = {
        {"theme", "theme_mode_var"},
        {"ffmpeg_mode", "ffmpeg_mode_var"},
        {"ffmpeg_path", "ffmpeg_path_var"},
        {"logging_enabled", "logging_enabled_var"},
        {"logging_level", "logging_level_var"},
        {"logging_path_mode", "logging_path_mode_var"},
        {"logging_custom_path", "logging_custom_path_var"},
        {"autostart_enabled", "autostart_enabled_var"},
        {"minimize_to_tray", "minimize_to_tray_var"},
        {"start_minimized", "start_minimized_var"},
        {"bg_model_source", "bg_model_source_var"},
        {"bg_model", "bg_model_var"},
        {"bg_model_path", "bg_model_path_var"},
        {"subtitle_model_source", "subtitle_model_source_var"},
        {"subtitle_model", "subtitle_model_var"},
        {"subtitle_model_path", "subtitle_model_path_var"},
    };
    return keys;
}

void SettingsDialog::open() {
    // A second open only raises the existing window instead of building another.
    if (window.exists()) {
        interp.try_call({"raise", window.path()});
        return;
    }
    teardown();
    snapshot.clear();
    // Flag variables are recorded as "1" or "0". Any other key is read as a text variable, and
    // that lookup is dereferenced without a null check.
    for (const SnapshotKey& k : snapshot_keys()) {
        if (const tk::FlagVar* var = app.vars->flag(k.variable)) {
            snapshot.push_back(var->get() ? "1" : "0");
        } else {
            snapshot.push_back(app.vars->text(k.variable)->get());
        }
    }
    // Opening values let save() tell which choices changed during this session.
    opening_theme = choice_or_default(app.vars->theme_mode_var);
    opening_bg_model = bg_model_choice();
    opening_speech_model = speech_model_choice();
    build();

    // The display labels follow their variables, whoever writes them.
    scope_.trace(app.vars->bg_model_source_var, [this] { sync_labels(); });
    scope_.trace(app.vars->subtitle_model_source_var, [this] { sync_labels(); });
    scope_.trace(app.vars->logging_level_var, [this] { sync_labels(); });
    scope_.trace(app.vars->logging_path_mode_var, [this] { sync_labels(); });
    scope_.trace(app.vars->logging_custom_path_var, [this] { app.update_logging_visibility(); });
    // The logging rows follow the check button and the folder mode at once.
    scope_.trace(app.vars->logging_enabled_var, [this] { app.update_logging_visibility(); });
    scope_.trace(app.vars->logging_path_mode_var, [this] { app.update_logging_visibility(); });

    // Sets each group of rows' visibility once, right after building, from the current variable
    // values.
    app.update_ffmpeg_visibility();
    app.update_logging_visibility();
    app.update_bg_model_source_visibility();
    app.update_subtitle_model_source_visibility();
    app.fit_dialog_to_content(window.path(), "help", 760, 620, true);
    // The window has stayed withdrawn since build_window, so it is first shown here, fully built
    // and sized.
    tk::attempt([this] { tk::wm::deiconify(window); });
}

void SettingsDialog::sync_labels() {
    // Without a window this does nothing, so a trace or chooser that calls it after the dialog has
    // closed touches no label.
    if (!window.exists()) return;
    theme_label->set(app.get_theme_display(app.vars->theme_mode_var.get()));
    ffmpeg_mode_label->set(app.get_ffmpeg_mode_display(app.vars->ffmpeg_mode_var.get()));
    bg_source_label->set(app.get_source_mode_display(app.vars->bg_model_source_var.get()));
    subtitle_source_label->set(app.get_source_mode_display(app.vars->subtitle_model_source_var.get()));
    logging_level_label->set(app.get_logging_level_display(app.vars->logging_level_var.get()));
    logging_path_mode_label->set(app.get_log_path_mode_display(app.vars->logging_path_mode_var.get()));
}

// One labelled read-only combobox of translated labels; a choice writes its stored value.
struct SettingsDialog::ComboRow {
    // Each row is gridded at this row number: the label in column 0, the combobox in column 1.
    int row;
    const char* label_name;
    const char* english;
    const char* name;
    int width;
    std::vector<std::string> values;
    // The label variable bound as the combobox's text; its current value is what chosen receives.
    tk::TextVar* shown;
    // Filled by add_combo_rows with the created combobox, so the dialog keeps a handle to it.
    tk::Widget* box;
    // Maps the chosen display label to its stored value; a no-op keeps the choice only in the
    // label.
    std::function<void(const std::string&)> chosen;
};

void SettingsDialog::build() {
    // Window first, then the label variables the rows bind to, then the sections in grid rows 0 to
    // 8, status in row 9, footer below the body.
    build_window();
    make_label_vars();
    // The container grids a bar of its own in row 1, where the footer sits, so it gets a frame of its own.
    const tk::Widget body = tk::ttk_frame(window, "body", {{"-style", "Surface.TFrame"}});
    body.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "nsew"}});
    content = app.create_auto_scroll_container(body);
    content.grid_columnconfigure(1, {{"-weight", 1}});
    build_general();
    build_start_options();
    build_models();
    build_logging();
    tk::ttk_label(content, "status", {{"-textvariable", status->name()}, {"-style", "Muted.TLabel"}, {"-wraplength", 760}})
        .grid({{"-row", 9}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-pady", Strings{"12", "0"}}});
    build_footer();
    // Fills the label variables that were created empty, once their comboboxes exist.
    sync_labels();

    const std::string path = window.path();
    bind_dialog_keys(interp, path, save_button.path(), cancel_button.path());
    // Modal at once, or as soon as the window manager has mapped it.
    if (!interp.try_call({"grab", "set", path}))
        window.bind("<Map>", [this, path] { interp.try_call({"grab", "set", path}); });
}

void SettingsDialog::build_window() {
    const tk::Widget root(interp, app.root);
    window = own(tk::toplevel(root, "", {{"-background", app.theme_color("surface")}}));
    const std::string path = window.path();
    // Kept withdrawn until open() has finished building and sizing it.
    tk::wm::withdraw(window);
    tk::wm::title(window, app.t("Settings"));
    tk::make_transient_if_shown(window, root);
    // Closing through the window manager takes the same path as Cancel and restores the snapshot.
    tk::wm::protocol(window, "WM_DELETE_WINDOW", scope_.command([this] { app.close_settings_dialog(); }));
    app.apply_dialog_geometry(path, "help", DialogSize{900, 1100, 760, 620});
    // Row 0 (the body) and column 0 take all extra space; the footer in row 1 keeps its natural
    // height.
    window.grid_rowconfigure(0, {{"-weight", 1}});
    window.grid_columnconfigure(0, {{"-weight", 1}});
}

void SettingsDialog::make_label_vars() {
    const auto make_var = [this](std::string initial = {}) {
        return std::make_unique<tk::TextVar>(interp, "", std::move(initial));
    };
    // Language starts from the current setting's display label and, unlike the others, is never
    // refreshed by sync_labels.
    language_label = make_var(app.get_language_display(choice_or_default(app.vars->language_var)));
    // These start empty and are filled by sync_labels at the end of build.
    for (std::unique_ptr<tk::TextVar>* var : {&theme_label, &ffmpeg_mode_label, &bg_source_label, &subtitle_source_label,
                                               &logging_level_label, &logging_path_mode_label, &status})
        *var = make_var();
}

tk::Widget SettingsDialog::add_label(const tk::Widget& parent, const char* name, const char* english) {
    return tk::ttk_label(parent, name, {{"-text", app.t(english)}});
}

tk::Widget SettingsDialog::add_button(const tk::Widget& parent, const char* name, const char* english,
                                      std::function<void()> fn) {
    return tk::ttk_button(parent, name, {{"-text", app.t(english)}}).on_command(std::move(fn));
}

tk::Widget SettingsDialog::add_combo(const tk::Widget& parent, const char* name, int width, const Strings& values,
                                     tk::TextVar& label, std::function<void(const std::string&)> chosen) {
    tk::Widget box = tk::ttk_combobox(parent, name,
                                      {{"-state", "readonly"}, {"-width", width}, {"-values", values},
                                       {"-textvariable", label.name()}});
    tk::TextVar* shown = &label;
    // When the user picks an item, the combobox has already written that display text into the
    // label variable, so the handler reads it from there.
    box.bind("<<ComboboxSelected>>", [shown, chosen = std::move(chosen)] { chosen(shown->get()); });
    return box;
}

void SettingsDialog::add_combo_rows(const tk::Widget& parent, const std::vector<ComboRow>& rows) {
    for (const ComboRow& row : rows) {
        // Pairs each combobox with a translated caption in the same row.
        add_label(parent, row.label_name, row.english).grid(grid_at(row.row, 0));
        *row.box = add_combo(parent, row.name, row.width, row.values, *row.shown, row.chosen);
        row.box->grid(grid_at(row.row, 1));
    }
}

tk::Widget SettingsDialog::add_section(const char* name, const char* english, int row) {
    // A labelled frame across all three columns; its column 1 stretches with the window.
    tk::Widget f = tk::ttk_labelframe(content, name, {{"-text", app.t(english)}, {"-padding", 10}});
    f.grid({{"-row", row}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "ew"}, {"-pady", Strings{"10", "0"}}});
    f.grid_columnconfigure(1, {{"-weight", 1}});
    return f;
}

void SettingsDialog::build_general() {
    auto& v = *app.vars;
    tk::ttk_label(content, "heading", {{"-text", app.t("Settings")}, {"-style", "CardTitle.TLabel"}})
        .grid({{"-row", 0}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", Strings{"0", "10"}}});
    // Opens the Settings help topic with this dialog as the owner window.
    help_button = tk::ttk_button(content, "help", {{"-text", "?"}, {"-width", 2}}).on_command([this] {
        app.open_help_topic("Settings", window.path());
    });
    help_button.grid({{"-row", 0}, {"-column", 2}, {"-sticky", "e"}, {"-pady", Strings{"0", "10"}}});

    // The language choice writes nothing until save(). Theme and FFmpeg mode write their variables
    // the moment they are chosen, which is why save() compares the theme with opening_theme.
    add_combo_rows(content,
                   {{1, "language_label", "Language", "language", 22, app.get_language_values(), language_label.get(),
                     &language_combo, [](const std::string&) {}},
                    {2, "theme_label", "Theme", "theme", 12, app.get_theme_values(), theme_label.get(), &theme_combo,
                     [this](const std::string& shown) { app.vars->theme_mode_var.set(app.get_theme_from_display(shown)); }},
                    {3, "ffmpeg_mode_label", "FFmpeg mode", "ffmpeg_mode", 16, app.get_ffmpeg_mode_values(),
                     ffmpeg_mode_label.get(), &ffmpeg_mode_combo, [this](const std::string& shown) {
                         app.vars->ffmpeg_mode_var.set(app.get_ffmpeg_mode_from_display(shown));
                         app.update_ffmpeg_visibility();
                     }}});
    // Bound straight to ffmpeg_path_var, so typing writes the variable at once and Cancel's
    // snapshot can undo it.
    const tk::Widget entry = tk::ttk_entry(content, "ffmpeg_path", {{"-textvariable", v.ffmpeg_path_var.name()}});
    entry.grid(grid_at(4, 1, "ew"));
    const tk::Widget browse = add_button(content, "ffmpeg_browse", "Browse FFmpeg", [this] { app.choose_ffmpeg_path(); });
    browse.grid(grid_at(4, 2, "e"));
    // The references the visibility rules use; they stay set after the window is gone.
    named_widgets_["settings_ffmpeg_path_entry"] = entry;
    named_widgets_["settings_ffmpeg_path_button"] = browse;
}

void SettingsDialog::build_start_options() {
    auto& v = *app.vars;
    // Row 5 of the content; the three check buttons stack in rows 0 to 2 of the section, each
    // spanning all three columns.
    const tk::Widget start = add_section("start", "Start options", 5);
    int check_row = 0;
    const std::pair<const char*, tk::FlagVar*> checks[] = {{"Launch at system startup", &v.autostart_enabled_var},
                                                           {"Minimize to tray on close", &v.minimize_to_tray_var},
                                                           {"Start in background mode", &v.start_minimized_var}};
    for (const auto& [english, var] : checks)
        app.create_checkbutton(start, english, *var).grid(grid_at(check_row++, 0, "ew", 3));
}

// A model section: source, the catalogue combobox or the local path in its place, the status line.
struct SettingsDialog::ModelSection {
    // Names the section frame, also used for its caption and the model row's label.
    const char* name;
    const char* english;
    int row;
    // The app's own variables, referenced rather than copied, so edits land in the persisted
    // state.
    tk::TextVar& source_var;
    tk::TextVar* source_label;
    tk::Widget* source_box;
    tk::TextVar& model_var;
    tk::TextVar& path_var;
    tk::TextVar& status_var;
    Strings models;
    std::function<void()> browse;
    std::function<void()> source_changed;
    // Keys under which the combobox, path entry and browse button are registered for the
    // visibility rules.
    const char* combo_key;
    const char* entry_key;
    const char* button_key;
};

void SettingsDialog::build_model_section(const ModelSection& m) {
    const tk::Widget f = add_section(m.name, m.english, m.row);
    tk::TextVar* source = &m.source_var;
    // The source combobox writes the stored source value, then runs the section's visibility
    // update.
    add_combo_rows(f, {{0, "source_label", "Source", "source", 14, app.get_source_mode_values(), m.source_label,
                        m.source_box, [this, source, changed = m.source_changed](const std::string& shown) {
                            source->set(app.get_source_mode_from_display(shown));
                            changed();
                        }}});
    add_label(f, "model_label", m.english).grid(grid_at(1, 0));
    const tk::Widget combo = tk::ttk_combobox(f, "model", {{"-state", "readonly"}, {"-width", 24}, {"-values", m.models},
                                                           {"-textvariable", m.model_var.name()}});
    // The catalogue combobox and the path entry are gridded into the same cell, row 1 column 1.
    combo.grid(grid_at(1, 1));
    const tk::Widget entry = tk::ttk_entry(f, "path", {{"-textvariable", m.path_var.name()}});
    entry.grid(grid_at(1, 1, "ew"));
    const tk::Widget button = add_button(f, "browse", "Browse Model", m.browse);
    button.grid(grid_at(1, 2, "e"));
    tk::ttk_label(f, "status", {{"-textvariable", m.status_var.name()}, {"-style", "Muted.TLabel"}, {"-wraplength", 520}})
        .grid(grid_at(2, 0, "w", 3));
    named_widgets_[m.combo_key] = combo;
    named_widgets_[m.entry_key] = entry;
    named_widgets_[m.button_key] = button;
}

void SettingsDialog::build_models() {
    auto& v = *app.vars;
    Strings bg_models, speech_models;
    // The custom model entries are left out of the catalogue lists, because a manual model is
    // chosen through the source combobox and a path.
    for (const BackgroundModelMeta& m : BACKGROUND_REMOVAL_MODELS)
        if (m.name != CUSTOM_BACKGROUND_MODEL) bg_models.emplace_back(m.name);
    for (const SubtitleModelInfo& m : SUBTITLE_MODELS)
        if (m.name != CUSTOM_SUBTITLE_MODEL) speech_models.emplace_back(m.name);
    // Background model in row 6, subtitle model in row 7; each gets its own variables, browse
    // action and widget keys.
    const ModelSection sections[] = {
        {"bg_model", "BG remover model", 6, v.bg_model_source_var, bg_source_label.get(), &bg_source_combo,
         v.bg_model_var, v.bg_model_path_var, v.bg_model_status_var, bg_models, [this] { app.choose_bg_model_path(); },
         [this] { app.update_bg_model_source_visibility(); }, "settings_bg_model_combo", "settings_bg_model_path_entry",
         "settings_bg_model_path_button"},
        {"subtitle_model", "Subtitle model", 7, v.subtitle_model_source_var, subtitle_source_label.get(),
         &subtitle_source_combo, v.subtitle_model_var, v.subtitle_model_path_var, v.subtitle_model_status_var,
         speech_models, [this] { app.choose_subtitle_model_path(); },
         [this] { app.update_subtitle_model_source_visibility(); }, "settings_subtitle_model_combo",
         "settings_subtitle_model_path_entry", "settings_subtitle_model_path_button"},
    };
    for (const ModelSection& section : sections) build_model_section(section);
}

void SettingsDialog::build_logging() {
    auto& v = *app.vars;
    // Row 8: the check button in row 0, level and path mode combos in rows 1 and 2, the custom
    // path in row 3, the effective-path label in row 4.
    const tk::Widget logging = add_section("logging", "Logging", 8);
    logging_check = app.create_checkbutton(logging, "Enable error log", v.logging_enabled_var);
    logging_check.grid(grid_at(0, 0, "ew", 3));
    add_combo_rows(
        logging,
        {{1, "level_label", "Logging level", "level", 34, app.get_logging_level_values(), logging_level_label.get(),
          &logging_level_combo,
          [this](const std::string& shown) { app.vars->logging_level_var.set(app.get_logging_level_from_display(shown)); }},
         {2, "path_mode_label", "Logging path", "path_mode", 16, app.get_log_path_mode_values(),
          logging_path_mode_label.get(), &logging_path_mode_combo, [this](const std::string& shown) {
              app.vars->logging_path_mode_var.set(app.get_log_path_mode_from_display(shown));
          }}});
    const tk::Widget log_entry = tk::ttk_entry(logging, "path", {{"-textvariable", v.logging_custom_path_var.name()}});
    log_entry.grid(grid_at(3, 1, "ew"));
    const tk::Widget log_button = add_button(logging, "browse", "Browse Log Folder", [this] { app.choose_logging_path(); });
    log_button.grid(grid_at(3, 2, "e"));
    const tk::Widget effective = tk::ttk_label(logging, "effective", {{"-style", "Muted.TLabel"}});
    effective.grid(grid_at(4, 0, "w", 3));

    // Looked up by the child names that add_combo_rows gave the captions, so those names must stay
    // "level_label" and "path_mode_label".
    named_widgets_["settings_logging_level_label"] = logging.child("level_label");
    named_widgets_["settings_logging_level_combo"] = logging_level_combo;
    named_widgets_["settings_logging_path_mode_label"] = logging.child("path_mode_label");
    named_widgets_["settings_logging_path_mode_combo"] = logging_path_mode_combo;
    named_widgets_["settings_logging_path_entry"] = log_entry;
    named_widgets_["settings_logging_path_button"] = log_button;
    named_widgets_["settings_logging_effective_label"] = effective;
}

void SettingsDialog::build_footer() {
    // Sits in the window's row 1 below the body. Save goes to the left, Cancel to the right, and
    // column 1 between them stretches.
    const tk::Widget footer = tk::ttk_frame(window, "footer", {{"-style", "Surface.TFrame"}, {"-padding", 12}});
    footer.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}});
    footer.grid_columnconfigure(1, {{"-weight", 1}});
    save_button = tk::ttk_button(footer, "save", {{"-text", app.t("Save")}, {"-style", "Save.TButton"}})
                      .on_command([this] { app.save_settings_dialog(); });
    save_button.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
    cancel_button = tk::ttk_button(footer, "cancel", {{"-text", app.t("Cancel")}, {"-style", "ModalSecondary.TButton"}})
                        .on_command([this] { app.close_settings_dialog(); });
    cancel_button.grid({{"-row", 0}, {"-column", 2}, {"-sticky", "e"}});
}

void SettingsDialog::refuse(const std::string& english) {
    // The status line shows the translated message, while the alert receives the English text.
    status->set(app.t(english));
    app.show_alert_dialog("error", std::string(APP_NAME), english, window.path());
}

bool SettingsDialog::offer_download(const std::string& model_name, const std::string& folder) {
    // Placeholders are filled after translation. The result is the user's yes or no.
    return app.ask_yes_no_dialog(
        std::string(APP_NAME),
        fill_fields(app.t("The selected model '{model_name}' is not downloaded yet.\n\nDownload it now into:\n{download_dir}"),
                    {{"model_name", model_name}, {"download_dir", folder}}),
        window.path());
}

std::string SettingsDialog::bg_model_choice() const {
    // Source and model are joined by a line feed into one comparable string, so a change to either
    // one differs from the opening value.
    return choice_or_default(app.vars->bg_model_source_var) + "\n" + choice_or_default(app.vars->bg_model_var);
}

std::string SettingsDialog::speech_model_choice() const {
    return choice_or_default(app.vars->subtitle_model_source_var) + "\n" +
           choice_or_default(app.vars->subtitle_model_var);
}

bool SettingsDialog::save() {
    if (!window.exists()) return false;
    auto& v = *app.vars;
    // Taken before anything is written, because the language variable is only set further down.
    const std::string previous_language = choice_or_default(v.language_var);
    // Compared with the opening: the choosers write the state file before Save.
    const std::string previous_theme = opening_theme;

    // Custom log mode with logging on needs a folder; a whitespace-only path counts as missing.
    if (v.logging_enabled_var.get() && trim(v.logging_path_mode_var.get()) == "custom" &&
        trim(v.logging_custom_path_var.get()).empty()) {
        refuse("Select a log folder before saving settings.");
        return false;
    }
    const std::string bg_source = choice_or_default(v.bg_model_source_var);
    // A manual source pins the model name to the custom entry and ignores the catalogue combobox.
    const std::string bg_model =
        bg_source == "manual" ? std::string(CUSTOM_BACKGROUND_MODEL) : choice_or_default(v.bg_model_var);
    const std::string bg_file = trim(v.bg_model_path_var.get());
    const std::string speech_source = choice_or_default(v.subtitle_model_source_var);
    const std::string speech_folder = trim(v.subtitle_model_path_var.get());
    app.update_bg_model_description();
    app.update_subtitle_model_description();

    if (bg_source == "manual") {
        // A manual model must exist at the given file before anything is saved.
        if (!background_model_exists(bg_model, bg_file)) {
            refuse("Select a valid local ONNX model file before saving settings.");
            return false;
        }
    } else if (bg_model_choice() != opening_bg_model && !background_model_exists(bg_model)) {
        // Offered for a model newly chosen only; whatever the download does,
        // the save goes on (the batch start offers a missing model again).
        const std::string name(get_background_model_meta(bg_model).name);
        if (offer_download(name, get_background_model_path(name).parent_path().string())) {
            status->set(fill_fields(app.t("Downloading {model_name}..."), {{"model_name", name}}));
            app.download_bg_model_with_progress(window.path(), name, *status);
        }
    }
    // The download runs with this window as owner; if the window is gone afterwards, nothing more
    // is written.
    if (!window.exists()) return false;

    if (speech_source == "manual") {
        std::error_code error;
        // The error_code overload does not throw, so a filesystem error counts as "not a folder".
        // A leading ~ is expanded first.
        if (speech_folder.empty() || !fs::is_directory(expand_user(speech_folder), error)) {
            refuse("Select a valid local CTranslate2 model folder before saving settings.");
            return false;
        }
    } else {
        std::string name = normalize_subtitle_model_name(choice_or_default(v.subtitle_model_var));
        // An unknown name, or the custom entry, falls back to the default subtitle model for both
        // the existence check and the download.
        if (!is_subtitle_catalog_model(name) || name == CUSTOM_SUBTITLE_MODEL) name = std::string(DEFAULT_SUBTITLE_MODEL);
        // Thanks to short-circuit evaluation, the download question is asked only for a changed
        // choice whose model is missing. A refusal still lets the save continue.
        if (speech_model_choice() != opening_speech_model && !subtitle_catalog_model_exists(name) &&
            offer_download(name, subtitle_model_download_root().string())) {
            status->set(fill_fields(app.t("Downloading subtitle model {model_name}..."), {{"model_name", name}}));
            app.download_subtitle_model_with_progress(window.path(), name, *status);
        }
    }
    if (!window.exists()) return false;

    // The language is written only here, mapped back from the display label the combobox left.
    v.language_var.set(app.get_language_from_display(language_label->get()));
    finish(previous_language, previous_theme);
    return true;
}

void SettingsDialog::finish(const std::string& previous_language, const std::string& previous_theme) {
    auto& v = *app.vars;
    // Both comparisons run against values taken before save() wrote anything.
    const bool theme_changed = choice_or_default(v.theme_mode_var) != previous_theme;
    const bool language_changed = trim(v.language_var.get()) != previous_language;
    app.apply_system_integration_settings();
    // The tray icon is only ensured when minimising to tray is on and the app is not in Linux
    // iconify-only mode.
    if (v.minimize_to_tray_var.get() && !app.is_linux_iconify_only_mode()) app.ensure_tray_icon();
    app.save_ui_state();
    app.refresh_model_runtime_cache(app.gather_settings());
    // The dialog is torn down before the theme rebuild and before the restart notice, which has no
    // owner window.
    teardown();
    if (theme_changed) app.rebuild_ui_for_theme();
    if (language_changed)
        app.show_alert_dialog("info", std::string(APP_NAME), "Settings saved. Restart app to apply language changes.");
}

void SettingsDialog::cancel() {
    const auto& keys = snapshot_keys();
    // Both sizes bound the loop, so a dialog that was never opened restores nothing.
    for (std::size_t i = 0; i < keys.size() && i < snapshot.size(); ++i) {
        if (tk::FlagVar* var = app.vars->flag(keys[i].variable)) {
            var->set(snapshot[i] == "1");
        } else {
            app.vars->text(keys[i].variable)->set(snapshot[i]);
        }
    }
    // Descriptions are refreshed after the restore so they match the restored model choices.
    app.update_bg_model_description();
    app.update_subtitle_model_description();
    teardown();
}

void SettingsDialog::take_choice(const std::string& path, tk::TextVar& mode_var, const char* mode,
                                 tk::TextVar& path_var, void (CorvantaApp::*update_rows)()) {
    // An empty path changes nothing; otherwise the mode is switched to the given value together
    // with the path.
    if (path.empty()) return;
    mode_var.set(mode);
    path_var.set(path);
    sync_labels();
    (app.*update_rows)();
    // The state is saved as soon as the choice is taken, before Save is pressed.
    app.save_ui_state();
}

void SettingsDialog::choose_ffmpeg_path() {
    take_choice(app.choose_file("Select ffmpeg executable", {{"Executable", "ffmpeg*;*.exe"}, {"All files", "*.*"}}),
                app.vars->ffmpeg_mode_var, "custom", app.vars->ffmpeg_path_var, &CorvantaApp::update_ffmpeg_visibility);
}

void SettingsDialog::choose_bg_model_path() {
    take_choice(app.choose_file("Select ONNX model", {{"ONNX model", "*.onnx"}, {"All files", "*.*"}}),
                app.vars->bg_model_source_var, "manual", app.vars->bg_model_path_var,
                &CorvantaApp::update_bg_model_source_visibility);
}

void SettingsDialog::choose_subtitle_model_path() {
    take_choice(app.choose_directory(app.t("Select CTranslate2 model folder")), app.vars->subtitle_model_source_var,
                "manual", app.vars->subtitle_model_path_var, &CorvantaApp::update_subtitle_model_source_visibility);
}

void SettingsDialog::choose_logging_path() {
    take_choice(app.choose_directory(app.t("Select log folder")), app.vars->logging_path_mode_var, "custom",
                app.vars->logging_custom_path_var, &CorvantaApp::update_logging_visibility);
}

}  // namespace corvanta

namespace corvanta {

void CorvantaApp::open_settings_dialog() {
    // Created on first use and reused for every later open.
    if (!settings_dialog) settings_dialog = std::make_unique<SettingsDialog>(*this);
    settings_dialog->open();
}

void CorvantaApp::save_settings_dialog() {
    // These forwarders do nothing while no dialog has been created.
    if (settings_dialog) settings_dialog->save();
}

void CorvantaApp::finish_settings_save(const std::string& previous_language, const std::string& previous_theme) {
    if (settings_dialog) settings_dialog->finish(previous_language, previous_theme);
}

void CorvantaApp::close_settings_dialog() {
    if (settings_dialog) settings_dialog->cancel();
}

void CorvantaApp::choose_ffmpeg_path() {
    if (settings_dialog) settings_dialog->choose_ffmpeg_path();
}

void CorvantaApp::choose_bg_model_path() {
    if (settings_dialog) settings_dialog->choose_bg_model_path();
}

void CorvantaApp::choose_subtitle_model_path() {
    if (settings_dialog) settings_dialog->choose_subtitle_model_path();
}

void CorvantaApp::choose_logging_path() {
    if (settings_dialog) settings_dialog->choose_logging_path();
}

}  // namespace corvanta
