// The pages' choice and range controls against the tables they are built from:
// a combobox offers exactly its table's choices, and each of them comes back
// from a gathered record loaded into the form; a slider spans its row's range,
// starts inside it and carries both ends into the record.
#include <gtest/gtest.h>

#include <fstream>

#include "app/corvanta_app.hpp"
#include "app/settings/form_record.hpp"
#include "app/settings/form_rules.hpp"
#include "app/settings/settings_pages.hpp"
#include "app/state_variables.hpp"
#include "lang/option_vocabulary.hpp"
#include "models.hpp"
#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"

namespace corvanta {
namespace {

using corvanta::testing::shared_tk;
using settings::FormRow;
using settings::Page;
using settings::RowKind;

// An application folder whose only preset holds no setting: the form starts
// from the defaults.
struct DefaultForm {
    // Writes the presets file before the application is constructed, so the application finds it
    // when it starts. The members are destroyed in reverse order, so the application goes before
    // the folder it uses.
    explicit DefaultForm(CorvantaApp::Options options = {}) {
        // The temporary stream is flushed and closed at the end of this statement. The file is
        // therefore complete before the application is made.
        std::ofstream(folder.path() / "corvanta_presets.json") << R"({"presets": {"Empty": {}}})";
        app = std::make_unique<CorvantaApp>(interp, ".", std::move(options));
    }
    corvanta::testing::ScopedTestAppFolder folder;
    tk::Interp& interp = shared_tk();
    std::unique_ptr<CorvantaApp> app;
};

// A combobox of the pages, the choices its row names in their order, and the
// variable its selection stores a value in ("" for none).
struct ChoiceControl {
    // For a row, this is the row's name. For an item, it is the item's value variable. It is used
    // in the trace and in the check for "Custom".
    std::string row;
    tk::Widget box;
    // The expected entries of -values, in order.
    std::vector<std::string> choices;
    std::string value_variable;
};

// Copies the labels in table order, which is the order the combobox must offer.
std::vector<std::string> labels_of(const OptionTable& table) {
    std::vector<std::string> labels;
    for (const OptionLabel& entry : table.entries) labels.emplace_back(entry.label);
    return labels;
}

// Rows that the application did not build are skipped. A plain combo is checked against its label
// table and its value_variable. A value_combo is checked against its raw values and its variable.
std::vector<ChoiceControl> choice_controls(const CorvantaApp& app) {
    std::vector<ChoiceControl> controls;
    for (Page page : settings::all_pages()) {
        for (const FormRow& row : settings::page_rows(page)) {
            const std::string name(settings::row_name(row));
            const SettingsPages::BuiltRow* built = app.settings_pages->row(page, name);
            if (built == nullptr) continue;
            if (row.kind == RowKind::combo)
                controls.push_back(
                    {name, built->field, labels_of(*row.labels), std::string(row.value_variable)});
            if (row.kind == RowKind::value_combo)
                controls.push_back(
                    {name, built->field, {row.values.begin(), row.values.end()}, std::string(row.variable)});
            // The custom code needs a code typed into its entry: the presets only.
            if (row.kind == RowKind::language)
                controls.push_back({name, built->field, labels_of(SUBTITLE_LANGUAGE_PRESETS), ""});
            // Each item that has labels becomes a control on the built row's child at the same
            // index. The at() call throws if the row has fewer children than items.
            for (std::size_t i = 0; i < row.items.size(); ++i) {
                if (row.items[i].labels != nullptr)
                    controls.push_back({std::string(row.items[i].value_variable), built->children.at(i),
                                        labels_of(*row.items[i].labels),
                                        std::string(row.items[i].value_variable)});
            }
        }
    }
    return controls;
}

TEST(OptionControls, EveryComboboxOffersItsTableAndEveryChoiceSurvivesAGatherAndALoad) {
    DefaultForm form;
    CorvantaApp& app = *form.app;
    tk::Interp& interp = form.interp;
    const std::vector<ChoiceControl> controls = choice_controls(app);
    ASSERT_FALSE(controls.empty());
    for (const ChoiceControl& control : controls) {
        SCOPED_TRACE(control.row);
        // Reads the list that the widget actually offers, not the row's table.
        std::vector<std::string> offered = interp.call_list({control.box.path(), "cget", "-values"});
        // Drops the last entry of the subtitle language display, which the language control
        // appends after its presets.
        if (control.row == "subtitle_language_display_var") offered.pop_back();  // "Custom"
        EXPECT_EQ(offered, control.choices);
        std::vector<std::string> stored;
        for (const std::string& choice : offered) {
            // Setting the text, generating the selection event and flushing idle handlers together
            // act like a user's pick. Setting the text alone would not run the handler that stores
            // the value.
            interp.call({control.box.path(), "set", choice});
            interp.call({"event", "generate", control.box.path(), "<<ComboboxSelected>>"});
            interp.call({"update", "idletasks"});
            // Records the value the selection stored whenever a text variable exists under that
            // name.
            if (app.vars->text(control.value_variable) != nullptr)
                stored.push_back(app.vars->text(control.value_variable)->get());
            // Gathers the record, then resets the form to defaults, then loads the record back.
            // The choice can only reappear if it travelled through the record rather than staying
            // in the widget.
            const BatchSettings gathered = app.gather_settings();
            app.load_settings(BatchSettings{});
            app.load_settings(gathered);
            interp.call({"update", "idletasks"});
            EXPECT_EQ(interp.call({control.box.path(), "get"}), choice);
        }
        // What the corrections of a file-mode change read as the control's values
        // (a flag holds its choice as true or false).
        if (app.vars->flag(control.value_variable) == nullptr) {
            const std::vector<std::string_view> values = settings::offered_values(control.value_variable);
            EXPECT_EQ(stored, std::vector<std::string>(values.begin(), values.end()));
        }
        // Returns the form to its defaults, so one control's last choice cannot leak into the next
        // control's check.
        app.load_settings(BatchSettings{});
    }
}

// A file-mode change keeps every value the control of a corrected variable
// offers and resets any other to the default of the record field it shows.
TEST(OptionControls, TheModeCorrectionsKeepExactlyWhatTheControlsOffer) {
    // Holds the file mode the correction applies in, the form variable it resets, and the record
    // field whose default is the fallback.
    struct Corrected {
        std::string_view mode, variable, field;
    };
    const Corrected corrected[] = {{"image", "image_format_var", "image_target_format"},
                                   {"video", "video_format_var", "video_target_format"},
                                   {"video", "video_resolution_var", "video_resolution_preset"},
                                   {"video", "video_aspect_ratio_var", "video_aspect_ratio"}};
    const Json record = BatchSettings{}.to_dict();
    // The rejected values are blanks, padded and miscased spellings, junk, and every value of
    // every option table. A value that belongs to another control must also be corrected here.
    std::vector<std::string> others = {"", " mp4", "MP4", "Jpg", "junk"};
    for (const OptionTable* table : option_tables()) {
        for (const OptionLabel& entry : table->entries) others.emplace_back(entry.value);
    }
    for (const Corrected& c : corrected) {
        SCOPED_TRACE(std::string(c.variable));
        const std::vector<std::string_view> offered = settings::offered_values(c.variable);
        ASSERT_FALSE(offered.empty());
        const auto corrections = [&](std::string_view value) {
            // The form reports the corrected mode. It reports the value under test only for the
            // variable under test, and every other name reads as "".
            const settings::FormReader form{[&](std::string_view name) {
                                                if (name == "mode_var") return std::string(c.mode);
                                                return std::string(name == c.variable ? value : "");
                                            },
                                            [](std::string_view) { return false; }, [] { return false; }};
            std::vector<std::pair<std::string_view, std::string_view>> own;
            // Keeps only this variable's corrections. Other variables that read as empty may draw
            // corrections of their own.
            for (const auto& fix : settings::mode_corrections(form)) {
                if (fix.first == c.variable) own.push_back(fix);
            }
            return own;
        };
        for (std::string_view value : offered) EXPECT_TRUE(corrections(value).empty()) << value;
        // The fallback is the default record's string for the field this control shows.
        const std::string fallback = record.at(std::string(c.field)).get<std::string>();
        for (const std::string& value : others) {
            // Values that the control offers, including a table value it shares, are skipped here
            // because they are covered above.
            if (std::find(offered.begin(), offered.end(), value) != offered.end()) continue;
            EXPECT_EQ(corrections(value),
                      (std::vector<std::pair<std::string_view, std::string_view>>{{c.variable, fallback}}))
                << value;
        }
    }
}

TEST(OptionControls, EverySliderSpansItsRowHoldsItsDefaultAndCarriesBothEnds) {
    DefaultForm form;
    CorvantaApp& app = *form.app;
    tk::Interp& interp = form.interp;
    int sliders = 0;
    for (Page page : settings::all_pages()) {
        for (const FormRow& row : settings::page_rows(page)) {
            if (row.kind != RowKind::slider) continue;
            ++sliders;
            SCOPED_TRACE(std::string(row.variable));
            const tk::Widget scale = app.settings_pages->row(page, row.variable)->control;
            // The range read from the widget must match the row exactly.
            EXPECT_EQ(std::stod(interp.call({scale.path(), "cget", "-from"})), row.slider_from);
            EXPECT_EQ(std::stod(interp.call({scale.path(), "cget", "-to"})), row.slider_to);
            // Maps the row's variable to its record field, so the gathered record can be checked.
            // The fatal assertion stops this test if no mapping exists.
            const auto field = std::find_if(form_field_table().begin(), form_field_table().end(),
                                            [&](const FormFieldRow& f) { return f.var == row.variable; });
            ASSERT_NE(field, form_field_table().end());
            // The default must lie inside the range, or a fresh form would open with the slider
            // out of bounds.
            const int fallback = BatchSettings{}.to_dict().at(std::string(field->field)).get<int>();
            EXPECT_LT(row.slider_from, row.slider_to);
            EXPECT_GE(fallback, row.slider_from);
            EXPECT_LE(fallback, row.slider_to);
            // Moves the scale to each end and flushes idle handlers. The gathered field must then
            // equal that end exactly, with no clamping or rounding at the bounds.
            for (const int end : {row.slider_from, row.slider_to}) {
                interp.call({scale.path(), "set", end});
                interp.call({"update", "idletasks"});
                EXPECT_EQ(app.gather_settings().to_dict().at(std::string(field->field)), end);
            }
        }
    }
    // Makes sure the loop found at least one slider, so the test cannot pass with nothing checked.
    EXPECT_GT(sliders, 0);
}

// Each clip chooser of the video page asks for its own media under its own
// title, with the file filter of the clip's media type, and writes the answer
// into its own path.
TEST(OptionControls, EachClipChooserFillsItsOwnPathUnderItsTitle) {
    std::vector<std::string> argv_seen;
    CorvantaApp::Options options;
    // The platform is unix-like and only zenity reports as installed, so every chooser goes
    // through the run hook. The hook keeps the last argument list and answers with a path followed
    // by a newline.
    options.desktop = options.pickers.system = DesktopSystem::unix_like;
    options.pickers.installed = [](std::string_view name) { return name == "zenity"; };
    options.pickers.run = [&](const std::vector<std::string>& argv, std::chrono::milliseconds) {
        argv_seen = argv;
        return ToolRun{true, 0, "/clips/chosen.media\n"};
    };
    DefaultForm form(std::move(options));
    CorvantaApp& app = *form.app;
    struct Clip {
        const char* path_var;
        const char* type_var;
        const char* title;
    };
    const Clip clips[] = {{"video_prepend_path_var", "video_prepend_type_var", "Select prepend media"},
                          {"video_append_path_var", "video_append_type_var", "Select append media"},
                          {"video_replace_path_var", "video_replace_type_var", "Select replacement media"}};
    for (const Clip& clip : clips) {
        for (const char* type : {"image", "video"}) {
            SCOPED_TRACE(std::string(clip.path_var) + " " + type);
            // Clears every clip path before the invoke, so a write to the wrong clip's path shows
            // up.
            for (const Clip& other : clips) app.vars->text(other.path_var)->set("");
            // The media type must be set before the invoke, because the chooser picks its file
            // filter from it.
            app.vars->text(clip.type_var)->set(type);
            argv_seen.clear();
            app.settings_pages->row(Page::video, clip.path_var)->button.call({"invoke"});
            // Each flag must be followed by its value. The two assertions keep the dereference
            // below inside the argument list.
            const auto title = std::find(argv_seen.begin(), argv_seen.end(), "--title");
            ASSERT_NE(title, argv_seen.end());
            ASSERT_NE(title + 1, argv_seen.end());
            EXPECT_EQ(*(title + 1), clip.title);
            const auto filter = std::find(argv_seen.begin(), argv_seen.end(), "--file-filter");
            ASSERT_NE(filter, argv_seen.end());
            ASSERT_NE(filter + 1, argv_seen.end());
            EXPECT_TRUE((filter + 1)->starts_with(std::string(type) == "image" ? "Images" : "Videos"))
                << *(filter + 1);
            // Only the invoked clip's path changes. The answer is stored without its trailing
            // newline.
            for (const Clip& other : clips)
                EXPECT_EQ(app.vars->text(other.path_var)->get(),
                          other.path_var == clip.path_var ? "/clips/chosen.media" : "")
                    << other.path_var;
        }
    }
}

}  // namespace
}  // namespace corvanta
