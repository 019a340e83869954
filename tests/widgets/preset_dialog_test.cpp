#include "widgets/preset_dialog.hpp"

#include "app/corvanta_app.hpp"
#include "app/state_variables.hpp"
#include "app/window/header_bar.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/translator.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "tk/timer.hpp"
#include "data_files.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;
using corvanta::testing::TempDir;

// A master window with recording services and a store in a folder of its own.
struct PresetDialogTest : ::testing::Test {
    tk::Interp& interp = shared_tk();
    corvanta::testing::ScopedTestAppFolder app_folder;
    const TempDir& dir = app_folder.dir();
    std::shared_ptr<PresetManager> store;
    std::shared_ptr<RootServices> services = std::make_shared<RootServices>();
    Translator translator;
    std::vector<std::string> questions, errors;
    bool answer_yes = true;
    std::string chosen_path;
    tk::Widget master;

    void SetUp() override {
        store = std::make_shared<PresetManager>();
        master = tk::toplevel(tk::root_widget(interp), "");
        services->t = [this](std::string_view text) { return translator.t(text); };
        services->ask_yes_no_dialog = [this](const std::string& title, const std::string& message,
                                             const std::string&) {
            questions.push_back(title + "|" + message);
            return answer_yes;
        };
        services->choose_file = [this](const std::string&, const auto&) { return chosen_path; };
        services->choose_save_file = [this](const std::string&, const std::string&, const std::string&) {
            return chosen_path;
        };
        services->show_alert_dialog = [this](const std::string& kind, const std::string&, const std::string& message,
                                             const std::string&) { errors.push_back(kind + ": " + message); };
        publish_root_services(interp, master.path(), services);
    }
    void TearDown() override {
        master.destroy();
    }

    std::unique_ptr<PresetDialog> open(const std::string& current, BatchSettings settings = {}) {
        return std::make_unique<PresetDialog>(interp, master.path(), store, std::move(settings), current);
    }
    static std::vector<std::string> rows(const PresetDialog& dialog) {
        return dialog.listbox.interp().call_list({dialog.listbox.path(), "get", 0, "end"});
    }
    // A key press reaches the box only through the keyboard focus.
    void press(const tk::Widget& widget, const std::string& key) {
        interp.call({"focus", "-force", widget.path()});
        ASSERT_TRUE(pump_until([&] { return interp.call({"focus"}) == widget.path(); }));
        interp.call({"event", "generate", widget.path(), key});
    }
    // Runs the Save box with what a user does once it is shown.
    void save_with(PresetDialog& dialog, const std::function<void(PresetDialog&)>& user) {
        tk::Timer act = tk::after(interp, 0, [&] {
            if (pump_until([&] { return dialog.save_box.exists() && dialog.save_box.ismapped(); })) user(dialog);
            // Never leave the test waiting on a box the user could not reach.
            if (dialog.save_box.exists()) {
                ADD_FAILURE() << "the Save box stayed open";
                dialog.save_box.destroy();
            }
        });
        dialog.save_current_as();
    }
};

TEST_F(PresetDialogTest, OpensWithTheCurrentPresetSelectedOrTheFirstRow) {
    const std::vector<std::string> names = store->list_names();
    ASSERT_GE(names.size(), 3u);
    auto dialog = open(names[2]);
    EXPECT_EQ(rows(*dialog), names);
    EXPECT_EQ(dialog->get_selected_name(), names[2]);
    EXPECT_EQ(dialog->listbox.cget("-height"), std::to_string(names.size()));
    EXPECT_EQ(interp.call({"wm", "title", dialog->window.path()}), "Corvanta Preset");
    dialog.reset();
    EXPECT_EQ(open("No such preset")->get_selected_name(), names[0]);
}

TEST_F(PresetDialogTest, SaveBox) {
    const std::vector<std::string> names = store->list_names();
    BatchSettings form;
    form.resize_value = 777;
    struct Case {
        const char* typed;  // nullptr keeps the proposed name
        const char* how;    // "save", "return", "escape", "cancel"
        const char* stored; // the name stored, or nullptr
    };
    const Case cases[] = {
        {"  Fresh one  ", "save", "Fresh one"}, {nullptr, "return", "current"}, {"   ", "save", nullptr},
        {"Other", "escape", nullptr},           {"Other", "cancel", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + (c.typed ? c.typed : "<proposed>"));
        const std::vector<std::string> before = store->list_names();
        auto dialog = open(names[1], form);
        std::string proposed;
        save_with(*dialog, [&](PresetDialog& d) {
            proposed = d.save_entry.call({"get"});
            if (c.typed) {
                d.save_entry.call({"delete", 0, "end"});
                d.save_entry.call({"insert", 0, c.typed});
            }
            const std::string box = d.save_box.path();
            if (std::string(c.how) == "save") interp.call({box + ".content.buttons.save", "invoke"});
            if (std::string(c.how) == "cancel") interp.call({box + ".content.buttons.cancel", "invoke"});
            if (std::string(c.how) == "return") press(d.save_entry, "<Return>");
            if (std::string(c.how) == "escape") press(d.save_entry, "<Escape>");
        });
        EXPECT_EQ(proposed, names[1]);
        EXPECT_FALSE(dialog->save_box.exists());
        if (c.stored == nullptr) {
            EXPECT_EQ(store->list_names(), before);
            continue;
        }
        const std::string name = std::string(c.stored) == "current" ? names[1] : c.stored;
        EXPECT_EQ(store->get(name)->resize_value, 777);
        EXPECT_EQ(dialog->current_preset, name);
        EXPECT_EQ(dialog->get_selected_name(), name);
        EXPECT_EQ(rows(*dialog), store->list_names());
        // Overwriting keeps the place; a new name goes last.
        if (name == names[1]) EXPECT_EQ(store->list_names(), before);
        else EXPECT_EQ(store->list_names().back(), name);
    }
}

TEST_F(PresetDialogTest, MoveKeepsTheSelectionAndStopsAtTheEnds) {
    const std::vector<std::string> names = store->list_names();
    auto dialog = open(names.front());
    dialog->move_selected(-1);
    EXPECT_EQ(store->list_names(), names);
    dialog->move_selected(1);
    EXPECT_EQ(store->list_names()[1], names[0]);
    EXPECT_EQ(dialog->get_selected_name(), names[0]);
    EXPECT_EQ(dialog->current_preset, names[0]);
    dialog.reset();
    dialog = open(names.back());
    const std::vector<std::string> now = store->list_names();
    dialog->move_selected(1);
    EXPECT_EQ(store->list_names(), now);
}

TEST_F(PresetDialogTest, DeleteAsksInTheInterfaceLanguage) {
    struct Case {
        const char* language;
        const char* question;
    };
    for (const Case& c : {Case{"en", "Delete preset '{n}'?"}, Case{"de", "Preset '{n}' löschen?"},
                          Case{"fr", "Supprimer le préréglage '{n}' ?"}}) {
        translator.set_language(c.language);
        const std::string name = store->list_names().front();
        auto dialog = open(name);
        answer_yes = false;
        dialog->delete_selected();
        EXPECT_EQ(store->list_names().front(), name);
        answer_yes = true;
        dialog->delete_selected();
        std::string expected = c.question;
        expected.replace(expected.find("{n}"), 3, name);
        ASSERT_FALSE(questions.empty());
        EXPECT_EQ(questions.back(), services->t("Delete Preset") + "|" + expected);
        EXPECT_NE(store->list_names().front(), name);
        EXPECT_EQ(dialog->current_preset, "");
    }
    translator.set_language("en");
    auto dialog = open("");
    for (int i = 0; i < 100 && !store->list_names().empty(); ++i) dialog->delete_selected();
    EXPECT_TRUE(rows(*dialog).empty());
    EXPECT_EQ(dialog->listbox.cget("-height"), "1");
    const std::size_t asked = questions.size();
    dialog->delete_selected();
    dialog->apply_selected();
    EXPECT_EQ(questions.size(), asked);
    EXPECT_TRUE(dialog->is_open());
    EXPECT_EQ(dialog->selected_preset, "");
}

TEST_F(PresetDialogTest, DoubleClickLoadsAndCloses) {
    const std::vector<std::string> names = store->list_names();
    auto dialog = open(names[0]);
    ASSERT_TRUE(pump_until([&] { return dialog->listbox.ismapped(); }));
    const std::vector<std::string> box = interp.call_list({dialog->listbox.path(), "bbox", 1});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + 2, y = std::stoi(box[1]) + 2;
    // Two clicks close together in time and place make a double click.
    int time = 1000;
    for (const char* event : {"<Button-1>", "<ButtonRelease-1>", "<Button-1>"})
        interp.call({"event", "generate", dialog->listbox.path(), event, "-x", x, "-y", y, "-time", time += 10});
    EXPECT_EQ(dialog->selected_preset, names[1]);
    EXPECT_FALSE(dialog->is_open());
}

TEST_F(PresetDialogTest, ExportThenImportReplacesInPlaceAndAppendsNewNames) {
    const std::vector<std::string> names = store->list_names();
    auto dialog = open(names[0]);
    chosen_path = (dir / "out" / "presets.json").string();
    fs::create_directories(dir / "out");
    dialog->export_presets();
    ASSERT_TRUE(fs::exists(chosen_path));

    Json exchange = load_json(chosen_path);
    Json& presets = exchange["presets"];
    ASSERT_TRUE(presets.is_object()) << exchange.dump();
    presets[names[1]]["resize_value"] = 4321;
    presets["Imported new"] = presets[names[0]];
    save_json(dir / "in.json", exchange);
    chosen_path = (dir / "in.json").string();
    dialog->import_presets();
    EXPECT_EQ(store->get(names[1])->resize_value, 4321);
    EXPECT_EQ(store->list_names()[1], names[1]);
    EXPECT_EQ(store->list_names().back(), "Imported new");
    EXPECT_EQ(rows(*dialog), store->list_names());

    // A cancelled chooser changes nothing.
    chosen_path.clear();
    const std::vector<std::string> now = store->list_names();
    dialog->import_presets();
    dialog->export_presets();
    EXPECT_EQ(store->list_names(), now);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PresetDialogTest, AnImportFileWithoutPresetsIsReported) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut.json", "{\"presets\": {\"Half\": {"},
        {"list.json", "{\"presets\": [\"a\", \"b\"]}"},
        {"latin1.json", "{\"presets\": {\"Caf\xe9\": {\"quality\": 50}}}"},
        {"numbers.json", "{\"presets\": {\"Five\": 5}}"},
    };
    auto dialog = open("");
    const std::vector<std::string> before = store->list_names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        chosen_path = (dir / c.name).string();
        std::ofstream(chosen_path, std::ios::binary) << c.bytes;
        dialog->import_presets();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("error: ")) << errors[0];
        EXPECT_NE(errors[0].find(chosen_path), std::string::npos) << errors[0];
        EXPECT_EQ(store->list_names(), before);
        EXPECT_TRUE(dialog->is_open());
    }
}

// An exchange file whose values include a number beyond any double and half a
// surrogate pair imports its presets without those values, and says so.
TEST_F(PresetDialogTest, AnImportThatLeavesValuesOutSaysSo) {
    auto dialog = open("");
    chosen_path = (dir / "odd.json").string();
    std::ofstream(chosen_path, std::ios::binary)
        << R"({"presets": {"Odd": {"quality": 1e400, "resize_value": 640, "watermark_text": "\ud800x"}}})";
    dialog->import_presets();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("left out"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(chosen_path), std::string::npos) << errors[0];
    const std::optional<BatchSettings> odd = store->get("Odd");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->resize_value, 640);
    EXPECT_EQ(odd->quality, BatchSettings{}.quality);
    EXPECT_EQ(rows(*dialog), store->list_names());
}

TEST_F(PresetDialogTest, AStoreThatCannotBeWrittenShowsAnErrorAndKeepsTheChange) {
    const std::vector<std::string> names = store->list_names();
    // A folder where the collection file should be: every write of the store fails.
    fs::remove(store->path());
    fs::create_directories(store->path());
    auto dialog = open(names[0]);
    save_with(*dialog, [&](PresetDialog& d) {
        d.save_entry.call({"delete", 0, "end"});
        d.save_entry.call({"insert", 0, "Kept"});
        press(d.save_entry, "<Return>");
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("error: ")) << errors[0];
    EXPECT_EQ(rows(*dialog).back(), "Kept");
    dialog->move_selected(-1);
    dialog->delete_selected();
    EXPECT_EQ(errors.size(), 3u);
    chosen_path = (dir / "missing" / "folder" / "x.json").string();
    fs::remove_all(dir / "missing");
    dialog->export_presets();
    EXPECT_EQ(errors.size(), 4u);
    EXPECT_TRUE(dialog->is_open());
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// The header's preset button: Load in the dialog selects and applies the preset.
TEST(PresetDialogOpener, LoadSelectsThePresetInTheMainWindow) {
    tk::Interp& interp = corvanta::testing::shared_tk();
    CorvantaApp app(interp);
    const std::vector<std::string> names = app.preset_manager->list_names();
    ASSERT_GE(names.size(), 2u);
    app.vars->preset_var.set(names[0]);
    std::string title;
    tk::Timer user = tk::after(interp, 0, [&] {
        for (const std::string& child : interp.call_list({"winfo", "children", "."})) {
            if (interp.call({"winfo", "class", child}) != "Toplevel") continue;
            title = interp.call({"wm", "title", child});
            interp.call({child + ".canvas.content.list", "selection", "clear", 0, "end"});
            interp.call({child + ".canvas.content.list", "selection", "set", 1});
            interp.call({child + ".buttons.load", "invoke"});
        }
    });
    app.header_bar->preset_button.call({"invoke"});
    EXPECT_EQ(title, "Corvanta Preset");
    EXPECT_EQ(app.vars->preset_var.get(), names[1]);
    EXPECT_EQ(load_json(app.ui_state_path()).value("last_preset", ""), names[1]);
}

}  // namespace
}  // namespace corvanta
