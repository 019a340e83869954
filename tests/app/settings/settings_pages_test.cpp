// The settings pages built on real widgets: the registry, the visibility pass
// driven by variable writes, the combobox handlers, the subtitle language
// controls, the colour chooser and the metadata focus scroll.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/corvanta_app.hpp"
#include "app/settings/form_rules.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/state_variables.hpp"
#include "app/test_translations.hpp"
#include "lang/translations.hpp"
#include "models.hpp"
#include "services/preset_manager.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;
using settings::Page;

// The three pages, each in a scrolled canvas of its own inside a test window,
// as the options notebook holds them.
struct PagesWindow {
    tk::Interp& interp = shared_tk();
    std::unique_ptr<CorvantaApp> app;
    std::string window = ".settings_test";
    std::map<Page, std::string> canvases;

    explicit PagesWindow(CorvantaApp::Options options = {}, std::string language = "en") {
        app = std::make_unique<CorvantaApp>(interp, ".", options);
        app->vars->language_var.set(language);
        // The pages again, in scrolled canvases of their own (the notebook's go with the old component).
        app->settings_pages = std::make_unique<SettingsPages>(*app);
        interp.call({"toplevel", window});
        interp.call({"wm", "geometry", window, "700x500+0+0"});
        int column = 0;
        for (Page page : settings::all_pages()) {
            const std::string canvas = window + ".c" + std::to_string(column);
            const std::string inner = canvas + ".inner";
            interp.call({"canvas", canvas, "-highlightthickness", 0, "-height", 500});
            interp.call({"ttk::frame", inner});
            interp.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
            interp.call({"grid", canvas, "-row", 0, "-column", column++, "-sticky", "nsew"});
            const tk::Widget w(interp, inner);
            // The scroll region follows the content, as in the real scroll container.
            w.bind("<Configure>", [this, canvas] {
                interp.call({canvas, "configure", "-scrollregion", interp.call({canvas, "bbox", "all"})});
            });
            if (page == Page::general) app->build_general_tab(w);
            if (page == Page::image) app->build_image_tab(w);
            if (page == Page::video) app->build_video_tab(w);
            canvases[page] = canvas;
        }
        app->update_feature_visibility();
        app->on_mode_change();
        interp.call({"update", "idletasks"});
        for (const auto& [page, canvas] : canvases) {
            interp.call({canvas, "configure", "-scrollregion", interp.call({canvas, "bbox", "all"})});
        }
    }
    ~PagesWindow() {
        interp.try_call({"destroy", window});
        app.reset();
    }
    bool gridded(const tk::Widget& w) const { return !interp.call({"grid", "info", w.path()}).empty(); }
    bool disabled(const tk::Widget& w) const { return interp.call({w.path(), "instate", "disabled"}) == "1"; }
    std::vector<tk::Widget> group(std::string_view name) const { return app->widget_group(name); }
    void select(const tk::Widget& combo, const std::string& text) {
        interp.call({combo.path(), "set", text});
        interp.call({"event", "generate", combo.path(), "<<ComboboxSelected>>"});
    }
    tk::Widget field(Page page, std::string_view row) const { return app->settings_pages->row(page, row)->field; }
};

TEST(SettingsPages, RegistryOfTheBuiltPagesAndARebuild) {
    for (int build = 0; build < 2; ++build) {
        PagesWindow w;
        const auto& registry = w.app->setting_widgets();
        // The registry holds exactly the planned widgets, each once.
        std::map<std::string, std::size_t> planned;
        for (const auto& r : settings::registry_plan()) ++planned[std::string(r.key)];
        EXPECT_EQ(registry.size(), planned.size());
        for (const auto& [key, widgets] : registry) {
            EXPECT_EQ(widgets.size(), planned[key]) << key;
            EXPECT_EQ(std::set<std::string>(widgets.begin(), widgets.end()).size(), widgets.size()) << key;
        }
        const auto classes = [&](std::string_view key) {
            std::vector<std::string> out;
            for (const std::string& path : registry.at(std::string(key))) {
                out.push_back(w.interp.call({"winfo", "class", path}));
            }
            return out;
        };
        EXPECT_EQ(classes("watermark_color"), (std::vector<std::string>{"TEntry", "TButton"}));
        EXPECT_EQ(classes("watermark_opacity"), (std::vector<std::string>{"Scale", "TLabel"}));
        EXPECT_EQ(classes("metadata_author"), (std::vector<std::string>{"TEntry"}));
        EXPECT_EQ(registry.at("video_mute_audio"), registry.at("video_add_audio"));
        EXPECT_FALSE(registry.contains("output_path"));
    }
}

TEST(SettingsPages, AHundredWritesRunOneVisibilityPassAtIdle) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    const int before = w.app->feature_visibility_passes();
    v.watermark_enabled_var.set(true);
    v.watermark_type_var.set("image");
    v.watermark_stroke_mode_var.set("color");
    v.watermark_background_mode_var.set("color");
    for (int i = 0; i < 24; ++i) {
        v.resize_enabled_var.set(i % 2 == 0);
        v.subtitle_enabled_var.set(i % 2 == 1);
        v.video_source_strategy_var.set(i % 2 == 0 ? "prepend_append" : "replace");
        v.video_prepend_type_var.set("image");
    }
    EXPECT_EQ(w.app->feature_visibility_passes(), before);  // nothing yet: the pass waits for idle
    ASSERT_TRUE(pump_until([&] { return w.app->feature_visibility_passes() > before; }));
    corvanta::testing::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.app->feature_visibility_passes(), before + 1);

    for (const tk::Widget& x : w.group("watermark_image_widgets")) EXPECT_TRUE(w.gridded(x)) << x.path();
    for (const tk::Widget& x : w.group("watermark_text_widgets")) EXPECT_FALSE(w.gridded(x)) << x.path();
    for (const tk::Widget& x : w.group("watermark_both_widgets")) EXPECT_FALSE(w.gridded(x)) << x.path();
    for (const tk::Widget& x : w.group("resize_option_widgets")) EXPECT_FALSE(w.gridded(x)) << x.path();
    for (const tk::Widget& x : w.group("video_replace_image_widgets")) EXPECT_TRUE(w.gridded(x)) << x.path();
    for (const tk::Widget& x : w.group("video_prepend_widgets")) EXPECT_FALSE(w.gridded(x)) << x.path();

    // Shown again in the place it had.
    v.resize_enabled_var.set(true);
    w.app->update_feature_visibility();
    const tk::Widget crop = w.field(Page::image, "crop_ratio_var");
    EXPECT_TRUE(w.gridded(crop));
    const auto info = w.interp.call_list({"grid", "info", crop.path()});
    EXPECT_EQ(info[std::find(info.begin(), info.end(), "-row") - info.begin() + 1], "5");
}

// The names the visibility pass reads: every condition of every rule, and
// whatever the whole outcome reads when each flag is set.
std::vector<std::string> names_the_pass_reads() {
    std::set<std::string> names;
    for (const settings::VisibilityRule& rule : settings::visibility_rules()) {
        for (const settings::Condition& c : rule.all_of) names.emplace(c.variable);
    }
    const settings::FormReader recorder{[&](std::string_view n) {
                                            names.emplace(n);
                                            return std::string();
                                        },
                                        [&](std::string_view n) {
                                            names.emplace(n);
                                            return true;
                                        },
                                        [] { return true; }};
    settings::evaluate_visibility(recorder);
    return {names.begin(), names.end()};
}

// A value other than the one a variable holds.
std::string another_value(const tk::Variable& variable) {
    const std::string now = variable.raw_text();
    if (dynamic_cast<const tk::FlagVar*>(&variable) != nullptr) return now == "1" ? "0" : "1";
    return now + "x";
}

TEST(SettingsPages, EveryVariableTheRulesReadRunsAPassAndNoOtherDoes) {
    corvanta::testing::ScopedTestAppFolder folder;
    PagesWindow w;
    const auto write = [&](std::string_view name) {
        tk::Variable* variable = w.app->vars->find(name);
        if (variable == nullptr) {
            ADD_FAILURE() << "no state variable " << name;
            return -1;
        }
        w.interp.call({"update", "idletasks"});
        const int before = w.app->feature_visibility_passes();
        w.interp.call({"set", w.app->variable_name(name), another_value(*variable)});
        w.interp.call({"update", "idletasks"});
        return w.app->feature_visibility_passes() - before;
    };
    const std::vector<std::string> read = names_the_pass_reads();
    for (const std::string& name : read) {
        EXPECT_EQ(write(name), 1) << name;
    }
    // Flags the form keeps but no rule reads.
    for (std::string_view name : {"video_add_audio_var", "video_replace_match_length_var", "overwrite_var"}) {
        ASSERT_EQ(std::find(read.begin(), read.end(), name), read.end()) << name;
        EXPECT_EQ(write(name), 0) << name;
    }
}

// What the queue lists follows the file mode and the selector pattern; the
// queue is also refreshed when a switch of an operation a file goes through
// changes. Every state variable and companion is written once on a live form:
// those refresh the queue (at idle) exactly once, every other refreshes nothing,
// and after each write the queue table lists exactly the filtered view.
TEST(SettingsPages, TheQueueRefreshesOnWhatItListsAndOnTheOperationSwitchesOnly) {
    corvanta::testing::ScopedTestAppFolder folder;
    PagesWindow w;
    CorvantaApp& app = *w.app;
    for (const char* name : {"a.png", "b.mp4", "c.mp3"}) {
        std::ofstream(folder.path() / name) << "x";
        app.files.push_back(folder.path() / name);
    }
    app.refresh_queue_display();
    const std::set<std::string_view> refreshing = {
        "mode_var",           "file_pattern_var",      "resize_enabled_var",      "crop_ratio_var",
        "ai_bg_remove_var",   "watermark_enabled_var", "format_enabled_var",      "compression_enabled_var",
        "rename_enabled_var", "frame_extract_enabled_var"};
    int refreshes = 0;
    // The queue's count line is written once by every refresh.
    const tk::TraceHandle counted = app.vars->batch_count_var.trace_write([&] { ++refreshes; });
    const auto listed = [&] { return w.interp.call_list({app.file_listbox.path(), "children", ""}).size(); };
    // Another stored value of the variable's choices where it has some, so that a
    // file-mode write changes what is listed.
    const auto other_value = [&](std::string_view name, const tk::Variable& variable) {
        for (const StateVariableRow& row : state_variable_table()) {
            if (row.labels == nullptr || (row.name != name && row.companion != name)) continue;
            for (const OptionLabel& entry : row.labels->entries) {
                const std::string_view choice = row.name == name ? entry.value : entry.label;
                if (choice != variable.raw_text() && row.kind == StateKind::text) return std::string(choice);
            }
        }
        if (const auto* whole = dynamic_cast<const tk::WholeVar*>(&variable)) return std::to_string(whole->get() + 1);
        return another_value(variable);
    };
    std::vector<std::string_view> names;
    for (const StateVariableRow& row : state_variable_table()) {
        names.push_back(row.name);
        if (!row.companion.empty()) names.push_back(row.companion);
    }
    for (std::string_view name : names) {
        if (name == "batch_count_var") continue;
        tk::Variable* variable = app.vars->find(name);
        ASSERT_NE(variable, nullptr) << name;
        const std::string before = variable->raw_text();
        w.interp.call({"update", "idletasks"});
        refreshes = 0;
        w.interp.call({"set", variable->name(), other_value(name, *variable)});
        w.interp.call({"update", "idletasks"});
        EXPECT_EQ(refreshes, refreshing.contains(name) ? 1 : 0) << name;
        EXPECT_EQ(listed(), app.filtered_positions().size()) << name;
        w.interp.call({"set", variable->name(), before});
        w.interp.call({"update", "idletasks"});
    }
    // The file mode decides what is listed: the one image of the three files.
    app.vars->mode_var.set("image");
    w.interp.call({"update", "idletasks"});
    EXPECT_EQ(listed(), 1u);
}

TEST(SettingsPages, APresetLoadRunsOneVisibilityPass) {
    corvanta::testing::ScopedTestAppFolder folder;
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    Json fields = w.app->gather_settings().to_dict();
    fields["watermark_enabled"] = true;
    fields["video_add_audio"] = true;
    fields["subtitle_enabled"] = true;
    fields["mode"] = "video";
    w.app->preset_manager->save_preset("Busy", BatchSettings::from_dict(fields));
    corvanta::testing::pump_for(std::chrono::milliseconds(50));
    const int before = w.app->feature_visibility_passes();
    v.preset_var.set("Busy");
    w.app->apply_selected_preset();
    corvanta::testing::pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.app->feature_visibility_passes(), before + 1);
    EXPECT_TRUE(w.gridded(w.group("video_add_audio_widgets").front()));
    EXPECT_TRUE(w.gridded(w.group("watermark_option_widgets").front()));
}

TEST(SettingsPages, DisabledNotHiddenAndCaptions) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    // Rename off: entries disabled but visible, captions enabled.
    for (const tk::Widget& x : w.group("rename_option_widgets")) {
        EXPECT_TRUE(w.gridded(x));
        EXPECT_TRUE(w.disabled(x));
    }
    EXPECT_FALSE(w.disabled(w.app->settings_pages->row(Page::general, "rename_pattern_var")->label));
    v.rename_enabled_var.set(true);
    v.compression_enabled_var.set(true);
    v.lossless_var.set(true);
    v.resize_mode_var.set("percentage");
    v.maintain_aspect_var.set(true);
    w.app->update_feature_visibility();
    for (const tk::Widget& x : w.group("rename_option_widgets")) EXPECT_FALSE(w.disabled(x));
    const auto lossy = w.group("compression_lossy_widgets");
    ASSERT_EQ(lossy.size(), 5u);
    for (const tk::Widget& x : lossy) {
        EXPECT_TRUE(w.gridded(x)) << x.path();
        const bool off = x.winfo_class() == "Scale" ? x.cget("-state") == "disabled" : w.disabled(x);
        EXPECT_TRUE(off) << x.path();
    }
    EXPECT_EQ(v.resize_value_label_var.get(), "Resize value (%)");
    const tk::Widget aspect = w.app->widget_attribute("maintain_aspect_widget");
    EXPECT_TRUE(w.disabled(aspect));
    EXPECT_TRUE(v.maintain_aspect_var.get());
    v.lossless_var.set(false);
    w.app->update_feature_visibility();
    for (const tk::Widget& x : lossy) {
        EXPECT_FALSE(x.winfo_class() == "Scale" ? x.cget("-state") == "disabled" : w.disabled(x))
            << x.winfo_class();
    }
    v.compression_enabled_var.set(false);
    w.app->update_feature_visibility();
    w.interp.call({"update", "idletasks"});
    for (const tk::Widget& x : w.group("compression_option_widgets")) EXPECT_FALSE(w.gridded(x));
    for (const tk::Widget& x : lossy) EXPECT_FALSE(x.ismapped());
    v.frame_mode_var.set("image_sequence");
    EXPECT_EQ(v.frame_every_label_var.get(), "Sequence step");
    v.quality_var.set(61);
    EXPECT_EQ(v.quality_value_var.get(), "61%");
}

TEST(SettingsPages, FileModeSelectionCorrectsShowsTheSelectorAndWritesTheStatus) {
    CorvantaApp::Options options;
    options.translations = &corvanta::testing::test_translations;
    PagesWindow w(options);
    StateVariables& v = *w.app->vars;
    int refreshes = 0;
    tk::TraceHandle counting = v.batch_count_var.trace_write([&] { ++refreshes; });
    v.preset_var.set("");
    const tk::Widget mode_combo = w.field(Page::general, "mode_var");
    const tk::Widget pattern = w.app->widget_attribute("pattern_entry");
    EXPECT_FALSE(w.gridded(pattern));
    v.file_pattern_var.set("*.png");
    w.select(mode_combo, "Custom Pattern");
    EXPECT_EQ(v.mode_var.get(), "custom");
    EXPECT_TRUE(w.gridded(pattern));
    EXPECT_FALSE(w.disabled(pattern));
    w.select(mode_combo, "All");
    EXPECT_FALSE(w.gridded(pattern));
    EXPECT_TRUE(w.disabled(pattern));
    EXPECT_EQ(v.file_pattern_var.get(), "*.png");

    // Image mode corrects a format outside its list; the same mode again still refreshes.
    v.image_format_var.set("bmp");
    w.select(mode_combo, "Images");
    EXPECT_EQ(v.image_format_var.get(), "jpg");
    const int after_first = refreshes;
    v.status_var.set("");
    w.select(mode_combo, "Images");
    EXPECT_EQ(refreshes, after_first + 1);
    EXPECT_EQ(v.status_var.get(), "Images processing selected");
    // With a preset selected the line tells the choice just made, not the preset again;
    // a theme rebuild and a change of the audio mode leave the line as it was.
    v.preset_var.set("Web");
    w.select(mode_combo, "Videos");
    EXPECT_EQ(v.status_var.get(), "Videos processing selected");
    v.status_var.set("Finished. 2 success, 0 failed.");
    w.app->rebuild_ui_for_theme();
    EXPECT_EQ(v.status_var.get(), "Finished. 2 success, 0 failed.");
    v.video_audio_mode_display_var.set(w.app->get_audio_mode_display("mute"));
    EXPECT_EQ(v.video_audio_mode_var.get(), "mute");
    EXPECT_EQ(v.status_var.get(), "Finished. 2 success, 0 failed.");

    // The output folder rows follow the output mode.
    const tk::Widget output_frame = w.app->widget_attribute("output_path_frame");
    EXPECT_FALSE(w.gridded(output_frame));
    w.select(w.field(Page::general, "output_mode_var"), "Custom path");
    EXPECT_EQ(v.output_mode_var.get(), "custom");
    EXPECT_TRUE(w.gridded(output_frame));
}

TEST(SettingsPages, AudioModeLabelAndValueStayInStepOnce) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    int writes = 0;
    tk::TraceHandle count = v.video_audio_mode_var.trace_write([&] { ++writes; });
    w.select(w.field(Page::video, "video_audio_mode_display_var"), "Mute audio");
    EXPECT_EQ(v.video_audio_mode_var.get(), "mute");
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(v.video_mute_audio_var.get());
    EXPECT_FALSE(v.video_add_audio_var.get());
    v.video_audio_mode_var.set("add");
    EXPECT_EQ(v.video_audio_mode_display_var.get(), "Replace with added audio");
    ASSERT_TRUE(pump_until([&] { return w.gridded(w.group("video_add_audio_widgets").front()); }));
    v.video_add_audio_var.set(false);
    v.video_mute_audio_var.set(true);
    w.app->sync_audio_mode_from_flags();
    EXPECT_EQ(v.video_audio_mode_var.get(), "mute");
    EXPECT_EQ(v.video_audio_mode_display_var.get(), "Mute audio");
    EXPECT_FALSE(w.app->syncing_audio_mode());
    w.select(w.field(Page::video, "video_audio_loop_var"), "Play once");
    EXPECT_FALSE(v.video_audio_loop_var.get());
}

TEST(SettingsPages, SubtitleLanguagePresetsOrATypedCode) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    v.subtitle_enabled_var.set(true);
    const auto code_row = [&] { return w.gridded(w.group("subtitle_custom_language_widgets").back()); };
    struct Stored {
        const char* code;
        const char* shown;
        const char* entry;
    };
    for (const Stored& s : {Stored{"DE", "German (de)", ""}, Stored{"", "Auto detect", ""},
                            Stored{"Pt-BR", "Custom", "pt-br"}}) {
        v.subtitle_language_var.set(s.code);
        w.app->sync_subtitle_language_controls();
        EXPECT_EQ(v.subtitle_language_display_var.get(), s.shown);
        EXPECT_EQ(v.subtitle_custom_language_var.get(), s.entry);
    }
    EXPECT_TRUE(code_row());
    v.subtitle_language_var.set("en");
    w.app->sync_subtitle_language_controls();
    w.select(w.field(Page::video, "subtitle_language_display_var"), "Custom");
    EXPECT_EQ(v.subtitle_language_var.get(), "");
    EXPECT_TRUE(code_row());
    v.subtitle_custom_language_var.set("  NL ");
    EXPECT_EQ(v.subtitle_language_var.get(), "nl");
    w.select(w.field(Page::video, "subtitle_language_display_var"), "French (fr)");
    EXPECT_EQ(v.subtitle_language_var.get(), "fr");
    EXPECT_EQ(v.subtitle_custom_language_var.get(), "");
    EXPECT_FALSE(code_row());
    v.subtitle_custom_language_var.set("xx");  // typing while a preset is shown changes nothing
    EXPECT_EQ(v.subtitle_language_var.get(), "fr");
    // Subtitles off keep the code row hidden even while "Custom" is shown.
    v.subtitle_enabled_var.set(false);
    w.select(w.field(Page::video, "subtitle_language_display_var"), "Custom");
    EXPECT_FALSE(code_row());
}

TEST(SettingsPages, ColourChooserStartsNormalisedAndReturnsLowerCase) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    std::vector<std::string> started;
    std::string answer = "#A0B1C2";
    // No native picker installed: the toolkit chooser answers.
    w.app->form_hooks.native_linux_choose_color = [](const std::string&, const std::string&) { return ""; };
    w.app->form_hooks.linux_native_picker_available = [] { return false; };
    w.app->form_hooks.toolkit_choose_color = [&](const std::string&, const std::string& initial,
                                                 const std::string&) {
        started.push_back(initial);
        return answer;
    };
    struct Case {
        tk::TextVar* var;
        const char* value;
        const char* row;
        Page page;
        const char* start;
    };
    for (const Case& c : {Case{&v.watermark_color_var, "", "watermark_color_var", Page::general, "#ffffff"},
                          Case{&v.watermark_stroke_color_var, "", "watermark_stroke_color_var", Page::general, "#000000"},
                          Case{&v.bg_fill_color_var, "red", "bg_fill_color_var", Page::image, "#ffffff"},
                          Case{&v.subtitle_color_var, "  #ABCDEF ", "subtitle_color_var", Page::video, "#abcdef"}}) {
        c.var->set(c.value);
        w.interp.call({w.app->settings_pages->row(c.page, c.row)->button.path(), "invoke"});
        EXPECT_EQ(started.back(), c.start);
        EXPECT_EQ(c.var->get(), "#a0b1c2");
    }
    answer = "";
    v.watermark_color_var.set("#123456");
    w.app->run_form_action(settings::Action::choose_watermark_color, {});
    EXPECT_EQ(v.watermark_color_var.get(), "#123456");

    // A cancelled native picker with zenity installed opens no toolkit chooser.
    const std::size_t toolkit_calls = started.size();
    w.app->form_hooks.native_linux_choose_color = [](const std::string&, const std::string&) { return ""; };
    w.app->form_hooks.linux_native_picker_available = [] { return true; };
    EXPECT_EQ(w.app->open_color_picker_dialog("Text color", "#ffffff"), std::nullopt);
    EXPECT_EQ(started.size(), toolkit_calls);
    w.app->form_hooks.native_linux_choose_color = [](const std::string&, const std::string&) {
        return "#FFAA00\n";
    };
    EXPECT_EQ(w.app->open_color_picker_dialog("Text color", "#ffffff"), "#ffaa00");

    EXPECT_EQ(CorvantaApp::normalize_ui_font_name("  Roboto Medium ", "Montserrat Medium"), "Roboto Medium");
    EXPECT_EQ(CorvantaApp::normalize_ui_font_name("roboto medium", "Montserrat Medium"), "Montserrat Medium");
}

TEST(SettingsPages, WriteMetadataScrollsTheAuthorFieldIntoViewWithItsMargin) {
    PagesWindow w;
    StateVariables& v = *w.app->vars;
    const std::string canvas = w.canvases.at(Page::image);
    w.interp.call({"wm", "geometry", w.window, "700x300+0+0"});
    w.interp.call({canvas, "configure", "-height", 300});
    ASSERT_TRUE(pump_until([&] { return w.interp.call({"winfo", "ismapped", canvas}) == "1"; }));
    w.interp.call({canvas, "yview", "moveto", 0});
    const tk::Widget check = w.field(Page::image, "metadata_enabled_var");
    w.interp.call({check.path(), "invoke"});
    ASSERT_TRUE(v.metadata_enabled_var.get());
    const tk::Widget author = w.app->widget_attribute("metadata_author_widget");
    ASSERT_TRUE(pump_until([&] {
        return w.interp.call({"focus", "-lastfor", author.path()}) == author.path();
    }));
    w.interp.call({canvas, "configure", "-scrollregion", w.interp.call({canvas, "bbox", "all"})});
    w.interp.call({"update", "idletasks"});
    // The field's bottom edge plus 14 px sits at the canvas's bottom edge.
    const int bottom = author.rooty() + author.height() + 14;
    const int canvas_bottom = std::stoi(w.interp.call({"winfo", "rooty", canvas})) +
                              std::stoi(w.interp.call({"winfo", "height", canvas}));
    EXPECT_NEAR(bottom, canvas_bottom, 2);
    // Fully visible with its margins: nothing moves.
    const std::string view = w.interp.call({canvas, "yview"});
    w.app->focus_metadata_section();
    EXPECT_EQ(w.interp.call({canvas, "yview"}), view);
}

TEST(SettingsPages, EveryCaptionFitsItsColumnInEveryLanguage) {
    for (const auto& [code, table] : translations_by_language()) {
        PagesWindow w({}, std::string(code));
        for (Page page : settings::all_pages()) {
            for (const settings::FormRow& row : settings::page_rows(page)) {
                const auto* built = w.app->settings_pages->row(page, settings::row_name(row));
                ASSERT_NE(built, nullptr);
                const tk::Widget caption = row.kind == settings::RowKind::check ? built->field : built->label;
                if (!caption || row.kind == settings::RowKind::section) continue;
                EXPECT_LE(caption.reqwidth(), 340) << code << " " << settings::page_name(page) << " row "
                                                   << settings::row_name(row) << ": " << caption.cget("-text");
            }
        }
    }
}

}  // namespace
}  // namespace corvanta
