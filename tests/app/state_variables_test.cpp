#include "app/state_variables.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/corvanta_app.hpp"
#include "app/settings/form_record.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta {
namespace {

using corvanta::testing::shared_tk;

// An application folder whose only preset holds no setting, so start-up
// selects it and applies nothing: the variables keep their defaults.
struct NoPresetAppDir {
    NoPresetAppDir() { std::ofstream(folder.path() / "corvanta_presets.json") << R"({"presets": {"Empty": {}}})"; }
    corvanta::testing::ScopedTestAppFolder folder;
};

TEST(StateVariables, TableOrderKindsAndCompanions) {
    const auto& table = state_variable_table();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.front().name, "language_var");
    EXPECT_EQ(table.back().name, "batch_count_var");
    std::set<std::string_view> names;
    for (const StateVariableRow& row : table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(row.name.ends_with("_var")) << row.name;
        if (row.labels != nullptr) {
            EXPECT_TRUE(row.companion.ends_with("display_var")) << row.name;
            EXPECT_TRUE(names.insert(row.companion).second) << row.companion;
        }
    }
    const auto find = [&](std::string_view name) {
        return *std::find_if(table.begin(), table.end(), [&](const auto& s) { return s.name == name; });
    };
    EXPECT_EQ(find("quality_var").kind, StateKind::whole);
    EXPECT_EQ(find("quality_var").default_text, "82");
    EXPECT_EQ(find("recursive_scan_var").kind, StateKind::flag);
    EXPECT_EQ(find("recursive_scan_var").default_text, "1");
    EXPECT_EQ(find("video_audio_loop_var").companion, "video_audio_loop_mode_display_var");
    EXPECT_EQ(find("video_audio_loop_var").labels, &AUDIO_LOOP_MODE_LABELS);
    EXPECT_EQ(find("watermark_stroke_mode_var").labels, &BACKGROUND_FILL_MODE_LABELS);
    EXPECT_EQ(find("status_var").rule, StateDefaultRule::translated);
}

TEST(StateVariables, ThreadDefaultFollowsTheProcessorCount) {
    EXPECT_EQ(default_thread_count_text(0), "4");
    EXPECT_EQ(default_thread_count_text(1), "2");
    EXPECT_EQ(default_thread_count_text(2), "2");
    EXPECT_EQ(default_thread_count_text(12), "12");
}

TEST(StateVariables, CreatedWithTheirDefaultsAndEnglishLabels) {
    tk::Interp& interp = shared_tk();
    NoPresetAppDir folder;
    CorvantaApp::Options options;
    options.reported_processors = 1;
    CorvantaApp app(interp, ".", options);
    StateVariables& vars = *app.vars;
    for (const StateVariableRow& row : state_variable_table()) {
        tk::Variable* var = vars.find(row.name);
        ASSERT_NE(var, nullptr) << row.name;
        // Start-up picks a valid preset and fills the derived texts: model status
        // lines, the frame interval caption.
        const bool derived = row.name == "preset_var" || row.name == "bg_model_status_var" ||
                             row.name == "subtitle_model_status_var" || row.name == "frame_every_label_var";
        if (row.rule == StateDefaultRule::fixed && !derived) {
            EXPECT_EQ(var->raw_text(), row.default_text) << row.name;
        }
        if (row.labels != nullptr) {
            tk::TextVar* companion = vars.text(row.companion);
            ASSERT_NE(companion, nullptr) << row.companion;
            const std::string value = row.kind == StateKind::flag
                                          ? (row.default_text == "1" ? "loop" : "once")
                                          : std::string(row.default_text);
            EXPECT_EQ(companion->get(), app.option_label_for_value(*row.labels, value)) << row.companion;
        }
    }
    EXPECT_EQ(vars.threads_var.get(), "2");
    // A selected preset is named in the status line at the end of start-up.
    EXPECT_EQ(vars.status_var.get(), "Preset applied: Empty");
    EXPECT_EQ(vars.frame_every_label_var.get(), "At second");
    EXPECT_EQ(vars.resize_value_label_var.get(), "Resize value (px)");
    EXPECT_EQ(vars.batch_count_var.get(), "0 files selected from 0 queued");
    EXPECT_EQ(vars.watermark_text_var.get(), "Corvanta");
    EXPECT_EQ(vars.mode_display_var.get(), "All");
    EXPECT_EQ(vars.watermark_position_display_var.get(), "Bottom right");
    EXPECT_EQ(vars.subtitle_language_display_var.get(), "Auto detect");
    EXPECT_EQ(vars.video_audio_loop_mode_display_var.get(), "Loop to video length");
    EXPECT_EQ(vars.subtitle_stroke_mode_display_var.get(), "Color");
    EXPECT_EQ(vars.quality_var.get(), 82);
    EXPECT_TRUE(vars.video_replace_match_length_var.get());

    EXPECT_NE(vars.text("mode_display_var"), nullptr);
    EXPECT_EQ(vars.text("quality_var"), nullptr);  // a whole number, not a text
    EXPECT_NE(vars.whole("quality_var"), nullptr);
    EXPECT_EQ(vars.find("no_such_var"), nullptr);
    EXPECT_EQ(vars.mode_var.name(), "::corvanta::mode_var");
}

// The record, the variables and the field table agree on every default: a
// fresh form gathers the record's defaults field by field.
TEST(StateVariables, AFreshFormGathersEveryRecordDefault) {
    tk::Interp& interp = shared_tk();
    NoPresetAppDir folder;
    CorvantaApp::Options options;
    options.reported_processors = 0;  // an unknown count defaults to the record's four threads
    CorvantaApp app(interp, ".", options);
    const Json gathered = app.gather_settings().to_dict();
    const Json record = BatchSettings{}.to_dict();
    for (auto it = record.begin(); it != record.end(); ++it) {
        ASSERT_TRUE(gathered.contains(it.key())) << it.key();
        // Not shown by a variable: the form stores what its quality profile yields
        // at the source's resolution (5000 for "Medium"), never the bare default.
        if (it.key() == "bitrate_kbps") continue;
        EXPECT_TRUE(same_setting_value(gathered.at(it.key()), it.value()))
            << it.key() << ": " << gathered.at(it.key()).dump() << " against " << it.value().dump();
    }
}

TEST(StateVariables, ControllerTakesItsVariablesAlong) {
    tk::Interp& interp = shared_tk();
    NoPresetAppDir folder;
    { CorvantaApp app(interp); }
    EXPECT_EQ(interp.call({"info", "exists", "::corvanta::mode_var"}), "0");
    CorvantaApp again(interp);
    EXPECT_EQ(again.vars->mode_var.get(), "all");
}

}  // namespace
}  // namespace corvanta
