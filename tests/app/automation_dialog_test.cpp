#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/dialog_record.hpp"
#include "app/state_variables.hpp"
#include "app/window/automation_dialog.hpp"
#include "models.hpp"
#include "services/automation_store.hpp"
#include "services/automation_worker.hpp"
#include "services/preset_manager.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"
#include "data_files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::pump_until;
using testing::shared_tk;
using testing::TempDir;

// A controller with an application folder of its own, so that its rules file,
// presets and event log start empty for every test.
class AutomationUi : public ::testing::Test {
protected:
    void SetUp() override {
        BatchSettings plain;
        plain.output_mode = "custom";
        plain.output_path = (dir / "out").string();
        plain.format_enabled = false;
        presets = plain;
    }
    void TearDown() override {
        app.reset();
    }
    void start() {
        app = std::make_unique<CorvantaApp>(interp);
        testing::record_dialogs(*app, seen);
        app->preset_manager->save_preset("Plain", presets);
    }
    AutomationDialog& open(std::optional<int> index = std::nullopt, const std::string& name = {}) {
        app->open_automation_dialog(index, name);
        return *app->automation_dialog;
    }
    fs::path folder(const std::string& name) {
        fs::create_directories(dir / name);
        return dir / name;
    }
    static void set(const tk::Widget& entry, const std::string& text) {
        entry.call({"delete", 0, "end"});
        entry.call({"insert", 0, text});
    }
    void add(AutomationDialog& d, const std::string& name, const fs::path& where, const std::string& preset = "Plain") {
        set(d.name_entry, name);
        set(d.folder_entry, where.string());
        d.preset_combo.call({"set", preset});
        d.add_button.call({"invoke"});
    }
    std::vector<std::string> list_rows(AutomationDialog& d) { return interp.call_list({d.list.path(), "get", 0, "end"}); }
    std::string names() {
        std::string out;
        for (const auto& r : app->automation->copy_rows()) out += r.name;
        return out;
    }
    void select(AutomationDialog& d, const std::vector<int>& rows) {
        d.list.call({"selection", "clear", 0, "end"});
        for (int r : rows) d.list.call({"selection", "set", r});
    }

    tk::Interp& interp = shared_tk();
    testing::ScopedTestAppFolder app_dir;
    TempDir dir;
    BatchSettings presets;
    std::unique_ptr<CorvantaApp> app;
    testing::DialogRecord seen;
};

TEST_F(AutomationUi, AddUpdateMoveAndDelete) {
    start();
    const fs::path in = folder("in");
    corvanta::testing::save_fixture(corvanta::testing::solid_image(8, 8, {1, 2, 3}), in / "there.png");
    AutomationDialog& d = open();
    ASSERT_TRUE(d.is_open());

    add(d, "  R1 ", fs::path(in.string() + "//"));
    ASSERT_TRUE(seen.alerts.empty()) << seen.alerts.front().message;
    EXPECT_EQ(list_rows(d), (std::vector<std::string>{"R1 | " + in.string() + " | Plain | runs: 0"}));
    EXPECT_EQ(d.selected_positions(), (std::vector<std::size_t>{0}));
    // Saved at once, with what lay in the folder already seen.
    const Json saved = load_json(app->automation->file());
    EXPECT_EQ(saved["rules"][0]["folder"], in.string());
    EXPECT_TRUE(saved["seen"]["R1"].contains((in / "there.png").string()));

    // Updating keeps runs and last; another name adds a rule.
    {
        std::lock_guard guard(app->automation->lock);
        app->automation->rows[0].runs = 5;
    }
    add(d, "R1", in);
    EXPECT_EQ(app->automation->copy_rows()[0].runs, 5);
    for (const char* name : {"R2", "R3", "R4", "R5"}) add(d, name, in);
    EXPECT_EQ(names(), "R1R2R3R4R5");

    // Moving beyond an end writes nothing.
    fs::remove(app->automation->file());
    select(d, {0});
    d.up_button.call({"invoke"});
    select(d, {4});
    d.down_button.call({"invoke"});
    EXPECT_FALSE(fs::exists(app->automation->file()));
    // With several rows selected only the first moves.
    select(d, {1, 3});
    d.down_button.call({"invoke"});
    EXPECT_EQ(names(), "R1R3R2R4R5");
    EXPECT_EQ(d.selected_positions(), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(fs::exists(app->automation->file()));

    // Rows 2 and 4 of five: three stay, row 2 is selected and in the form.
    select(d, {1, 3});
    d.delete_button.call({"invoke"});
    EXPECT_EQ(names(), "R1R2R5");
    EXPECT_EQ(d.selected_positions(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(d.name_entry.call({"get"}), "R2");
    // The last two of three: the first is selected.
    select(d, {1, 2});
    d.delete_button.call({"invoke"});
    EXPECT_EQ(d.selected_positions(), (std::vector<std::size_t>{0}));
    select(d, {0});
    d.delete_button.call({"invoke"});
    EXPECT_TRUE(list_rows(d).empty());
    EXPECT_TRUE(d.selected_positions().empty());
    EXPECT_TRUE(load_json(app->automation->file())["rules"].empty());

    d.close_button.call({"invoke"});
    EXPECT_FALSE(d.is_open());
}

TEST_F(AutomationUi, RefusalsChangeNothing) {
    start();
    BatchSettings needs_clip = presets;
    needs_clip.video_source_strategy = "replace";
    app->preset_manager->save_preset("Needs clip", needs_clip);
    const fs::path in = folder("in");
    AutomationDialog& d = open();
    struct Case {
        std::string name, folder, preset;
        testing::ShownAlert expected;
    };
    const std::vector<Case> cases = {
        {" ", in.string(), "Plain", {"warning", "Name, folder, and preset are required."}},
        {"R", "  ", "Plain", {"warning", "Name, folder, and preset are required."}},
        {"R", (dir / "missing").string(), "Plain", {"warning", "Selected watch folder does not exist."}},
        {"R", in.string(), "Needs clip", {"error", "Replace mode is enabled but no replacement file is selected."}},
    };
    for (const Case& c : cases) {
        seen.alerts.clear();
        add(d, c.name, c.folder, c.preset);
        ASSERT_EQ(seen.alerts.size(), 1u) << c.name << c.folder;
        EXPECT_EQ(seen.alerts[0].kind, c.expected.kind);
        EXPECT_EQ(seen.alerts[0].message, c.expected.message);
    }
    EXPECT_TRUE(app->automation->copy_rows().empty());
    EXPECT_FALSE(fs::exists(app->automation->file()));
}

TEST_F(AutomationUi, NoPresetsAtAllOffersTheFallbackNameAndRefusesIt) {
    start();
    for (const auto& name : app->preset_manager->list_names()) app->preset_manager->delete_preset(name);
    app->vars->preset_var.set("");
    AutomationDialog& d = open();
    EXPECT_EQ(d.preset_combo.call({"get"}), FALLBACK_PRESET_NAME);
    add(d, "R", folder("in"), FALLBACK_PRESET_NAME);
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0].kind, "error");
    EXPECT_EQ(seen.alerts[0].message, "Selected preset does not exist.");
}

TEST_F(AutomationUi, PreselectionAndARuleWhosePresetWasDeleted) {
    start();
    const fs::path in = folder("in");
    {
        std::lock_guard guard(app->automation->lock);
        app->automation->rows = {{"A", in.string(), "Plain", 0, "-"}, {"B", in.string(), "Gone", 0, "-"}};
    }
    AutomationDialog& d = open(0, "B");  // the name wins over the position
    EXPECT_EQ(d.selected_positions(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(d.preset_combo.call({"get"}), "Gone");
    d.add_button.call({"invoke"});
    const std::string first = app->preset_manager->list_names().front();
    EXPECT_EQ(app->automation->copy_rows()[1].preset, first);

    AutomationDialog& again = open(0);
    EXPECT_EQ(again.name_entry.call({"get"}), "A");
    AutomationDialog& none = open(9);
    EXPECT_TRUE(none.selected_positions().empty());
}

TEST_F(AutomationUi, MainTableRowsAndDoubleClick) {
    start();
    const fs::path in = folder("in");
    {
        std::lock_guard guard(app->automation->lock);
        app->automation->rows = {{"A", in.string(), "Plain", 2, "2024-01-01 00:00:00"},
                                 {"B", in.string(), "Plain", 0, "-"}};
    }
    const tk::Widget table(interp, app->automation_table);
    ASSERT_TRUE(table.exists());
    app->refresh_automation_table();
    const auto rows = interp.call_list({table.path(), "children", ""});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(interp.call_list({table.path(), "item", rows[0], "-values"}),
              (std::vector<std::string>{"A", in.string(), "Plain", "2", "2024-01-01 00:00:00"}));
    EXPECT_EQ(app->automation_full_texts().at(rows[1]).front(), "B");

    // What the rules button and a double-click on the second row open.
    app->open_automation_dialog();
    ASSERT_TRUE(app->automation_dialog && app->automation_dialog->is_open());
    EXPECT_TRUE(app->automation_dialog->selected_positions().empty());
    app->automation_dialog->close();
    app->on_automation_table_double_click(rows[1]);
    ASSERT_TRUE(app->automation_dialog && app->automation_dialog->is_open());
    EXPECT_EQ(app->automation_dialog->selected_positions(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(interp.call({table.path(), "selection"}), rows[1]);
}

TEST_F(AutomationUi, StartUpLoadsRulesAndTheWorkerRunsThem) {
    const fs::path in = folder("in");
    corvanta::testing::save_fixture(corvanta::testing::solid_image(8, 8, {1, 2, 3}), in / "old.png");
    Json data = Json::object();
    data["rules"] = Json::array({Json{{"name", "R"}, {"folder", in.string()}, {"preset", "Plain"}, {"runs", 0}, {"last", "-"}}});
    data["seen"] = Json{{"R", Json{{(in / "old.png").string(), 1.0}}}};  // changed since: processed
    save_json(app_dir.path() / "corvanta_automations.json", data);
    {
        PresetManager store;
        store.save_preset("Plain", presets);
    }
    start();
    ASSERT_EQ(app->automation->copy_rows().size(), 1u);
    EXPECT_TRUE(app->automation_worker->is_alive());
    ASSERT_TRUE(pump_until([&] { return app->vars->status_var.get() == "Automation executed: R (1 file(s))"; },
                           std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(dir / "out" / "old.png"));
    EXPECT_EQ(app->automation->copy_rows()[0].runs, 1);
    app.reset();  // stops and joins the worker
}

TEST_F(AutomationUi, ChoicesAndLoggingFollowTheirVariables) {
    start();
    app->vars->bg_model_source_var.set("manual");
    app->vars->ffmpeg_path_var.set(" /opt/ff ");
    const ApplicationChoices choices = app->application_choices();
    EXPECT_EQ(choices.background_model_source, "manual");
    EXPECT_EQ(build_automation_settings(BatchSettings(), choices).ffmpeg_path, "/opt/ff");

    EXPECT_FALSE(app->should_write_log("automation_error"));
    app->vars->logging_enabled_var.set(true);
    EXPECT_TRUE(app->should_write_log("automation_error"));
    EXPECT_FALSE(app->should_write_log("manual_error"));
    app->vars->logging_level_var.set("batch_automation_errors");
    EXPECT_TRUE(app->should_write_log("manual_error"));
    app->vars->logging_path_mode_var.set("custom");
    app->vars->logging_custom_path_var.set((dir / "logs").string());
    EXPECT_EQ(app->get_logging_output_path(), dir / "logs" / "corvanta_errors.log");
}

TEST_F(AutomationUi, MainTableColumnsFitTheirTextsUpToTheirCaps) {
    start();
    const std::string long_folder = (dir / std::string(150, 'f')).string();
    {
        std::lock_guard guard(app->automation->lock);
        app->automation->rows = {{"A", long_folder, "Plain", 3, "-"}};
    }
    const tk::Widget table(interp, app->automation_table);
    app->refresh_automation_table();
    const std::string row = interp.call_list({table.path(), "children", ""}).at(0);
    auto width = [&](const char* column) { return std::stoi(table.call({"column", column, "-width"})); };
    auto shown_folder = [&] { return interp.call_list({table.path(), "item", row, "-values"}).at(1); };
    EXPECT_EQ(width("folder"), 420);
    EXPECT_LE(width("last"), 210);
    EXPECT_NE(shown_folder(), long_folder);
    EXPECT_EQ(app->automation_full_texts().at(row)[1], long_folder);
    // A wider column shows the whole text again once the table re-elides.
    table.call({"column", "folder", "-width", 4000});
    interp.call({"event", "generate", table.path(), "<Configure>"});
    EXPECT_TRUE(pump_until([&] { return shown_folder() == long_folder; })) << shown_folder();
}

TEST_F(AutomationUi, AnUnusableRulesFileIsReportedAfterStartUp) {
    std::ofstream(app_dir.path() / "corvanta_automations.json") << "{not json";
    start();
    EXPECT_TRUE(app->automation->copy_rows().empty());
    EXPECT_TRUE(fs::exists(app_dir.path() / "corvanta_automations.unreadable.json"));
    // Start-up's own status texts come first and do not hide it.
    EXPECT_TRUE(pump_until([&] { return app->vars->status_var.get() == "The automation rules file could not be used."; }));
}

TEST_F(AutomationUi, ARefusedRuleIsToldInTheStatusLine) {
    const fs::path in = folder("in");
    corvanta::testing::save_fixture(corvanta::testing::solid_image(8, 8, {1, 2, 3}), in / "old.png");
    Json data = Json::object();
    data["rules"] = Json::array({Json{{"name", "R"}, {"folder", in.string()}, {"preset", "Plain"}, {"runs", 0}, {"last", "-"}}});
    data["seen"] = Json{{"R", Json{{(in / "old.png").string(), 1.0}}}};
    save_json(app_dir.path() / "corvanta_automations.json", data);
    presets.video_source_strategy = "replace";
    {
        PresetManager store;
        store.save_preset("Plain", presets);
    }
    start();
    EXPECT_TRUE(pump_until(
        [&] {
            return app->vars->status_var.get() ==
                   "Automation 'R' was refused: Replace mode is enabled but no replacement file is selected.";
        },
        std::chrono::seconds(60)));
    app.reset();
}

TEST_F(AutomationUi, ValuesLeftOutOfThePresetsFileAreReportedAfterStartUp) {
    std::ofstream(app_dir.path() / "corvanta_presets.json") << R"({"presets": {"Odd": {"quality": 1e400}}})";
    start();
    EXPECT_TRUE(app->preset_manager->get("Odd"));
    EXPECT_TRUE(pump_until([&] {
        return app->vars->status_var.get() == "Some values in the presets file could not be read and were left out.";
    }));
}

}  // namespace
}  // namespace corvanta
