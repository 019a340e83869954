/*
 * Tests the settings dialog of an application built on the shared Tk interpreter, with alerts and
 * questions recorded and file choosers answered by a fake zenity run. The fixture's chooser
 * returns the path held in chosen, or exits with status 1 and no output when chosen is empty, and
 * logs every title it was shown. The tests open the dialog through the application and drive it by
 * setting comboboxes, generating selection events and invoking buttons. They check the variables,
 * the state file on disk, the alerts and questions, and whether rows are gridded. A marker frame
 * placed on the root window shows whether an action rebuilt the main window, because a rebuild
 * destroys the marker.
 */
#include "app/settings/settings_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/dialog_record.hpp"
#include "app/fields.hpp"
#include "app/state_variables.hpp"
#include "models.hpp"
#include "processors/image/background_removal.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "data_files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::DialogRecord;
using corvanta::testing::HttpExchange;
using corvanta::testing::LocalHttpServer;
using corvanta::testing::ShownAlert;
using corvanta::testing::record_dialogs;
using corvanta::testing::ScopedTestAppFolder;
using corvanta::testing::shared_tk;
using corvanta::testing::TempDir;

struct SettingsDialogTest : ::testing::Test {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    std::unique_ptr<CorvantaApp> app;
    // Collects the alerts and questions that the application shows once record_dialogs has hooked
    // it.
    DialogRecord seen;
    // What the next chooser answers (empty: cancelled) and the titles the choosers showed.
    std::string chosen;
    std::vector<std::string> chooser_titles;

    void SetUp() override {
        CorvantaApp::Options options;
        options.desktop = options.pickers.system = DesktopSystem::unix_like;
        options.pickers.installed = [](std::string_view name) { return name == "zenity"; };
        // Takes the argument after --title as the title, or "" when the flag or its value is
        // missing. The tests expect status 1 with no output to count as a cancelled chooser.
        options.pickers.run = [this](const std::vector<std::string>& argv, std::chrono::milliseconds) {
            const auto title = std::find(argv.begin(), argv.end(), "--title");
            chooser_titles.push_back(title != argv.end() && title + 1 != argv.end() ? *(title + 1) : "");
            return chosen.empty() ? ToolRun{true, 1, ""} : ToolRun{true, 0, chosen + "\n"};
        };
        app = std::make_unique<CorvantaApp>(interp, ".", options);
        // Must run after the application exists, because it hooks that instance's dialogs.
        record_dialogs(*app, seen);
    }
    void TearDown() override { app.reset(); }

    SettingsDialog& open() {
        app->open_settings_dialog();
        // The check is non-fatal. The tests rely on the dialog object staying reachable through
        // the application after it closes, so they can check is_open.
        EXPECT_TRUE(app->settings_dialog && app->settings_dialog->is_open());
        return *app->settings_dialog;
    }
    // The path of a dialog widget by its reference name (settings_logging_path_entry, ...).
    std::string named_path(const std::string& name) const {
        // at() throws on an unknown reference name, so a misspelt name fails loudly.
        return app->settings_dialog->named_widgets().at(name).path();
    }
    // A user's choice in a read-only combobox.
    void select(const tk::Widget& combo, const std::string& shown) {
        // A read-only combobox updates its variable only through the selection event. Setting the
        // shown text alone would not store a value.
        interp.call({combo.path(), "set", shown});
        interp.call({"event", "generate", combo.path(), "<<ComboboxSelected>>"});
    }
    // Rows hidden by a mode are ungridded, so the geometry manager tells whether a row is shown.
    bool gridded(const std::string& path) { return interp.call({"winfo", "manager", path}) == "grid"; }
    // An empty object stands in for a missing file, so the value() lookups fall back to their
    // defaults.
    Json state() { return fs::exists(app->ui_state_path()) ? load_json(app->ui_state_path()) : Json::object(); }
    // Reads flags as "1" or "0", so that flag and text snapshots compare as strings.
    std::string read(const SettingsDialog::SnapshotKey& k) {
        if (const tk::FlagVar* flag = app->vars->flag(k.variable)) return flag->get() ? "1" : "0";
        return app->vars->text(k.variable)->get();
    }
};

TEST_F(SettingsDialogTest, CancelAndTheCloseRequestRestoreTheOpeningValues) {
    for (const char* how : {"cancel", "close request"}) {
        SCOPED_TRACE(how);
        std::vector<std::string> before;
        for (const auto& k : SettingsDialog::snapshot_keys()) before.push_back(read(k));
        // Writes the state first, so the file on disk matches the opening values that are compared
        // at the end.
        app->save_ui_state();
        const Json stored = state();
        SettingsDialog& dialog = open();
        select(dialog.theme_combo, app->get_theme_display("dark"));
        // A theme pick takes effect on its variable at once, before any Save.
        EXPECT_EQ(app->vars->theme_mode_var.get(), "dark");
        select(dialog.language_combo, app->get_language_display("de"));
        // Flips every flag and overwrites every text except the theme with "changed <key>". The
        // theme keeps the dark pick made above.
        for (const auto& k : SettingsDialog::snapshot_keys()) {
            if (tk::FlagVar* flag = app->vars->flag(k.variable)) {
                flag->set(!flag->get());
            } else if (std::string(k.key) != "theme") {
                app->vars->text(k.variable)->set(std::string("changed ") + k.key);
            }
        }
        // If closing the dialog rebuilt the main window, this frame would be destroyed.
        const tk::Widget marker = tk::ttk_frame(tk::root_widget(interp), "marker");
        if (std::string(how) == "cancel") {
            dialog.cancel_button.call({"invoke"});
        } else {
            // wm protocol returns the script registered for the close request. Evaluating it acts
            // like the window manager's close button.
            interp.eval(interp.call({"wm", "protocol", dialog.window.path(), "WM_DELETE_WINDOW"}));
        }
        EXPECT_FALSE(dialog.is_open());
        std::size_t i = 0;
        // Every snapshot value must be back, in key order, after either way of closing.
        for (const auto& k : SettingsDialog::snapshot_keys()) EXPECT_EQ(read(k), before[i++]) << k.key;
        EXPECT_EQ(app->vars->language_var.get(), "en");
        // A cancel must leave the state file exactly as it was saved before the dialog opened.
        EXPECT_EQ(state(), stored);
        EXPECT_TRUE(marker.exists()) << "nothing is rebuilt";
        marker.destroy();
        EXPECT_TRUE(seen.alerts.empty());
    }
}

TEST_F(SettingsDialogTest, SaveRefusesUnusableChoicesAndKeepsTheWindow) {
    TempDir files;
    struct Case {
        const char* what;
        std::function<void(CorvantaApp&)> setup;
        const char* message;
    };
    // In each case the language is changed and then one unusable choice is made. Save must refuse
    // with one error alert and the same text in the status, keep the window open and leave the
    // language unapplied.
    const Case cases[] = {
        {"custom log folder missing",
         [](CorvantaApp& a) {
             a.vars->logging_enabled_var.set(true);
             a.vars->logging_path_mode_var.set("custom");
             // A path made only of spaces counts as missing.
             a.vars->logging_custom_path_var.set("   ");
         },
         "Select a log folder before saving settings."},
        {"manual background model file missing",
         [&](CorvantaApp& a) {
             a.vars->bg_model_source_var.set("manual");
             a.vars->bg_model_path_var.set((files / "missing.onnx").string());
         },
         "Select a valid local ONNX model file before saving settings."},
        {"manual speech model folder missing",
         [](CorvantaApp& a) {
             a.vars->subtitle_model_source_var.set("manual");
             a.vars->subtitle_model_path_var.set("~/no/such/model/folder");
         },
         "Select a valid local CTranslate2 model folder before saving settings."},
        {"manual speech model folder empty",
         [](CorvantaApp& a) { a.vars->subtitle_model_source_var.set("manual"); },
         "Select a valid local CTranslate2 model folder before saving settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.alerts.clear();
        SettingsDialog& dialog = open();
        select(dialog.language_combo, app->get_language_display("de"));
        c.setup(*app);
        dialog.save_button.call({"invoke"});
        ASSERT_EQ(seen.alerts.size(), 1u);
        EXPECT_EQ(seen.alerts[0], (ShownAlert{"error", c.message}));
        EXPECT_EQ(dialog.status->get(), c.message);
        EXPECT_TRUE(dialog.is_open());
        EXPECT_EQ(app->vars->language_var.get(), "en");
        // Cancels to restore the opening values, so the next case starts from them.
        dialog.cancel_button.call({"invoke"});
    }
}

TEST_F(SettingsDialogTest, SaveOffersMissingModelsAppliesTheLanguageAndRebuildsForAThemeChangedSinceOpening) {
    TempDir logs;
    // The theme is light before opening, so the later dark pick counts as a change since opening.
    app->vars->theme_mode_var.set("light");
    SettingsDialog& dialog = open();
    select(dialog.language_combo, app->get_language_display("de"));
    select(dialog.theme_combo, app->get_theme_display("dark"));
    app->vars->logging_enabled_var.set(true);
    // The chooser writes the state file, new theme included, before Save.
    chosen = logs.path().string();
    interp.call({named_path("settings_logging_path_button"), "invoke"});
    EXPECT_EQ(state().value("theme", ""), "dark");
    EXPECT_EQ(state().value("logging_path_mode", ""), "custom");
    const tk::Widget marker = tk::ttk_frame(tk::root_widget(interp), "marker");

    dialog.save_button.call({"invoke"});
    // Both catalogue models are missing in a fresh application folder, but the
    // model choice did not change: nothing is offered.
    EXPECT_TRUE(seen.questions.empty());
    EXPECT_FALSE(dialog.is_open());
    EXPECT_FALSE(marker.exists()) << "the window is rebuilt in the new theme";
    EXPECT_EQ(app->vars->language_var.get(), "de");
    EXPECT_EQ(state().value("language", ""), "de");
    EXPECT_EQ(state().value("logging_custom_path", ""), logs.path().string());
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0], (ShownAlert{"info", "Settings saved. Restart app to apply language changes."}));
    // After the save the application translates this message, which shows that the German table is
    // now in use.
    EXPECT_NE(app->t("Settings saved. Restart app to apply language changes."),
              "Settings saved. Restart app to apply language changes.");

    // Nothing changed but the start options: no rebuild, no notice, and the autostart entry is written.
    seen.alerts.clear();
    // The language was already saved as German above, so this save changes only the start option.
    // The new marker proves that no rebuild happened.
    const tk::Widget second = tk::ttk_frame(tk::root_widget(interp), "marker2");
    app->vars->autostart_enabled_var.set(true);
    open().save_button.call({"invoke"});
    EXPECT_FALSE(app->settings_dialog->is_open());
    EXPECT_TRUE(second.exists());
    EXPECT_TRUE(seen.alerts.empty());
    EXPECT_TRUE(fs::exists(app->autostart_entry_path()));
    // Removes the autostart entry and the marker, so neither affects the later steps.
    fs::remove(app->autostart_entry_path());
    second.destroy();

    // Newly chosen models that are missing are offered; declined, the save goes on.
    SettingsDialog& third = open();
    app->vars->bg_model_var.set("u2net_human_seg");
    app->vars->subtitle_model_var.set("base");
    third.save_button.call({"invoke"});
    // Both newly chosen models are missing, so one question is asked for each. The default
    // recorded answer declines, and the save still completes.
    ASSERT_EQ(seen.questions.size(), 2u);
    // In the language saved above.
    EXPECT_EQ(seen.questions[0],
              fill_fields(app->t("The selected model '{model_name}' is not downloaded yet.\n\nDownload it now "
                                 "into:\n{download_dir}"),
                          {{"model_name", "u2net_human_seg"}, {"download_dir", (folder.path() / "bg_remover").string()}}));
    // For the speech model only the presence of its name is required.
    EXPECT_NE(seen.questions[1].find("base"), std::string::npos) << seen.questions[1];
    EXPECT_FALSE(third.is_open());
    EXPECT_EQ(state().value("bg_model", ""), "u2net_human_seg");
}

// An accepted download of a newly chosen model: the save completes whatever
// the download does, whether it arrives or the server is unreachable.
TEST_F(SettingsDialogTest, AnAcceptedDownloadEndsInACompletedSaveWhateverItDoes) {
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "downloaded" : "offline");
        // Clears the record of the previous round before hooking it again.
        seen = {};
        LocalHttpServer server;
        // Serves 5000 bytes for the model file whenever the server is used.
        server.route("/u2net_human_seg.onnx", [](HttpExchange& x) { x.respond(200, std::string(5000, 'm')); });
        // Offline: an address where nothing listens.
        set_background_model_download_base(reachable ? server.url("") : std::string("http://127.0.0.1:9/"));
        // The added {true} answers the download question with yes.
        record_dialogs(*app, seen, {true});
        SettingsDialog& dialog = open();
        select(dialog.language_combo, app->get_language_display("de"));
        app->vars->bg_model_var.set("u2net_human_seg");

        dialog.save_button.call({"invoke"});
        EXPECT_EQ(seen.questions.size(), 1u);
        EXPECT_FALSE(dialog.is_open());
        EXPECT_EQ(app->vars->language_var.get(), "de");
        EXPECT_EQ(state().value("bg_model", ""), "u2net_human_seg");
        // The model file exists only when the server could be reached.
        EXPECT_EQ(background_model_exists("u2net_human_seg"), reachable);
        // Offline, the failure was told.
        EXPECT_EQ(std::count_if(seen.alerts.begin(), seen.alerts.end(),
                                [](const ShownAlert& a) { return a.kind == "error"; }),
                  reachable ? 0 : 1);
        // Restores the language, deletes the model and resets the saved background model. The next
        // round's choice is then a new one again, and the model is missing again.
        app->vars->language_var.set("en");
        fs::remove(get_background_model_path("u2net_human_seg"));
        app->vars->bg_model_var.set("u2net");
        app->save_ui_state();
    }
    // Clears the download base after both rounds.
    set_background_model_download_base("");
}

TEST_F(SettingsDialogTest, EachChooserSetsItsModeAndPathAndWritesTheStateAtOnce) {
    struct Row {
        const char* button;
        const char* entry;
        const char* title;
        const char* mode_key;
        const char* mode;
        const char* path_key;
    };
    const Row rows[] = {
        {"settings_ffmpeg_path_button", "settings_ffmpeg_path_entry", "Select ffmpeg executable", "ffmpeg_mode",
         "custom", "ffmpeg_path"},
        {"settings_bg_model_path_button", "settings_bg_model_path_entry", "Select ONNX model", "bg_model_source",
         "manual", "bg_model_path"},
        {"settings_subtitle_model_path_button", "settings_subtitle_model_path_entry",
         "Select CTranslate2 model folder", "subtitle_model_source", "manual", "subtitle_model_path"},
        {"logging button", "logging entry", "Select log folder", "logging_path_mode", "custom", "logging_custom_path"},
    };
    // Looks up a snapshot key by name. The "no such key" result makes a misspelt key fail every
    // comparison.
    const auto value = [&](std::string_view key) {
        for (const auto& k : SettingsDialog::snapshot_keys())
            if (k.key == key) return read(k);
        return std::string("no such key");
    };
    // Logging must be enabled for its folder chooser and entry to be shown.
    app->vars->logging_enabled_var.set(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        SettingsDialog& dialog = open();
        const bool logging = std::string(row.mode_key) == "logging_path_mode";
        const std::string button =
            named_path(logging ? "settings_logging_path_button" : row.button);
        const std::string entry =
            named_path(logging ? "settings_logging_path_entry" : row.entry);
        const std::string mode_before = value(row.mode_key), path_before = value(row.path_key);
        const Json stored = state();

        // First the chooser is cancelled. Nothing may change, neither the variables nor the state
        // file.
        chosen.clear();
        interp.call({button, "invoke"});
        EXPECT_EQ(chooser_titles.back(), row.title);
        EXPECT_EQ(value(row.mode_key), mode_before) << "a cancelled chooser changes nothing";
        EXPECT_EQ(value(row.path_key), path_before);
        EXPECT_EQ(state(), stored);

        // A path under the application folder, named after the path key so that each row's path
        // differs.
        chosen = (folder.path() / row.path_key).string();
        interp.call({button, "invoke"});
        EXPECT_EQ(value(row.mode_key), row.mode);
        EXPECT_EQ(value(row.path_key), chosen);
        // Choosing a path also switches the mode, so the path entry becomes shown.
        EXPECT_TRUE(gridded(entry));
        EXPECT_EQ(state().value(row.mode_key, ""), row.mode);
        EXPECT_EQ(state().value(row.path_key, ""), chosen);
        if (std::string(row.mode_key) == "ffmpeg_mode") {
            EXPECT_EQ(dialog.ffmpeg_mode_label->get(), app->get_ffmpeg_mode_display("custom"));
        }

        // Cancel puts the variables back; the choice stays in the state file until its next write.
        dialog.cancel_button.call({"invoke"});
        EXPECT_EQ(value(row.path_key), path_before);
        EXPECT_EQ(state().value(row.path_key, ""), chosen);
    }
}

// The logging level is shown only while logging is enabled. The folder entry also needs the custom
// path mode. For the background model, the combo and the path entry swap places with the source,
// and the status text changes.
TEST_F(SettingsDialogTest, RowsFollowTheirModesAndTheHelpOpensItsTopic) {
    SettingsDialog& dialog = open();
    const std::string level = named_path("settings_logging_level_combo"),
                      folder = named_path("settings_logging_path_entry");
    app->vars->logging_enabled_var.set(false);
    EXPECT_FALSE(gridded(level));
    EXPECT_FALSE(gridded(folder));
    app->vars->logging_enabled_var.set(true);
    EXPECT_TRUE(gridded(level));
    EXPECT_FALSE(gridded(folder));
    select(dialog.logging_path_mode_combo, app->get_log_path_mode_display("custom"));
    EXPECT_EQ(app->vars->logging_path_mode_var.get(), "custom");
    EXPECT_TRUE(gridded(folder));

    const std::string combo = named_path("settings_bg_model_combo");
    const std::string entry = named_path("settings_bg_model_path_entry");
    EXPECT_TRUE(gridded(combo));
    EXPECT_FALSE(gridded(entry));
    // Kept so the test can check that switching to the manual source rewrites the status.
    const std::string catalogue_status = app->vars->bg_model_status_var.get();
    select(dialog.bg_source_combo, app->get_source_mode_display("manual"));
    EXPECT_EQ(app->vars->bg_model_source_var.get(), "manual");
    EXPECT_FALSE(gridded(combo));
    EXPECT_TRUE(gridded(entry));
    EXPECT_NE(app->vars->bg_model_status_var.get(), catalogue_status);
    // The source label follows its variable whoever writes it.
    app->vars->bg_model_source_var.set("catalog");
    EXPECT_EQ(dialog.bg_source_label->get(), app->get_source_mode_display("catalog"));

    struct Shown {
        std::string title, parent;
        int width = 0, height = 0;
    } shown;
    // Replaces the popup service to capture its arguments. The text must be the settings help.
    app->root_services->show_info_popup = [&](const std::string& title, const std::string& text,
                                              const std::string& parent, int width, int height) {
        shown = {title, parent, width, height};
        EXPECT_EQ(text, app->help_text("build_settings_help_message"));
    };
    dialog.help_button.call({"invoke"});
    EXPECT_EQ(shown.title, "Settings");
    EXPECT_EQ(shown.parent, dialog.window.path());
    // The help popup opens at 660 by 480.
    EXPECT_EQ(shown.width, 660);
    EXPECT_EQ(shown.height, 480);
    // Cancels so the dialog closes with its opening values restored.
    dialog.cancel_button.call({"invoke"});
}

}  // namespace
}  // namespace corvanta
