/*
 * Tests that the controller's translator follows the language variable and that option and widget
 * texts use the current language. Each test gets a controller whose translation provider is the
 * small German test table, so only the code "de" yields German. The tests cover plain lookups,
 * concurrent reads from a worker thread, the display and value conversions of the option lists,
 * and a walk over a widget tree that records each widget's English key so it can be translated
 * again later.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/corvanta_app.hpp"
#include "app/fields.hpp"
#include "app/state_variables.hpp"
#include "app/test_translations.hpp"
#include "app/text_properties.hpp"
#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"
#include "tk/widgets.hpp"

namespace corvanta {
namespace {

using corvanta::testing::pump_for;
using corvanta::testing::shared_tk;
using namespace std::chrono_literals;

class Translation : public ::testing::Test {
protected:
    // The translations pointer replaces the real table, so the expected German words come from the
    // test table and not from the real wording.
    static CorvantaApp::Options german_options() {
        CorvantaApp::Options options;
        options.translations = &corvanta::testing::test_translations;
        return options;
    }
    tk::Interp& interp = shared_tk();
    CorvantaApp app{interp, ".", german_options()};
};

TEST_F(Translation, FollowsTheLanguageVariable) {
    EXPECT_EQ(app.t("Ready"), "Ready");
    // The provider trims and lowercases the code, so " DE " selects the German table.
    app.vars->language_var.set(" DE ");
    EXPECT_EQ(app.t("Ready"), "Bereit");
    EXPECT_EQ(app.t("Bereit"), "Bereit");  // a translation is no key
    EXPECT_EQ(app.t("ready"), "ready");
    // Writing through the interpreter, not the wrapper's set, checks that t() reads the variable's
    // current value however it was changed.
    interp.call({"set", app.vars->language_var.name(), "qaa"});  // a code kept for local use: no language of ours
    EXPECT_EQ(app.t("Ready"), "Ready");
    interp.call({"set", app.vars->language_var.name(), "de"});
    EXPECT_EQ(fill_fields(app.t("{selected} files selected from {queued} queued"),
                          {{"selected", 2}, {"queued", 5}}),
              "2 von 5 Dateien gewählt");
}

// The worker only ever accepts the English or the German text, so a lookup made while the language
// flips must never yield anything else.
TEST_F(Translation, FromAWorkerThreadWhileTheLanguageChanges) {
    std::atomic<bool> stop{false}, bad{false};
    std::atomic<int> calls{0};
    std::thread worker([&] {
        while (!stop) {
            const std::string text = app.t("Ready");
            if (text != "Ready" && text != "Bereit") bad = true;
            ++calls;
        }
    });
    // The loop ends on i = 1999, which is odd and writes "en"; the following line sets "de" so the
    // final language is German.
    for (int i = 0; i < 2000; ++i) app.vars->language_var.set(i % 2 == 0 ? "de" : "en");
    app.vars->language_var.set("de");
    while (calls < 100) std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_FALSE(bad);
    // After the last write every thread reads the new language.
    std::string seen;
    // A thread started after the last write must see German, not a value cached from an earlier
    // write.
    std::thread([&] { seen = app.t("Ready"); }).join();
    EXPECT_EQ(seen, "Bereit");
}

TEST_F(Translation, OptionOperationsReadTheCurrentLanguage) {
    EXPECT_EQ(app.get_theme_values(), (std::vector<std::string>{"System", "Dark", "Light"}));
    app.vars->language_var.set("de");
    EXPECT_EQ(app.get_theme_values(), (std::vector<std::string>{"System", "Dunkel", "Hell"}));
    EXPECT_EQ(app.get_theme_from_display("Dunkel"), "dark");
    // Theme lookup accepts both the translated and the English label.
    EXPECT_EQ(app.get_theme_from_display("Dark"), "dark");
    EXPECT_EQ(app.get_conflict_mode_display(" SKIP "), "Vorhandene überspringen");
    EXPECT_EQ(app.get_language_display("ru"), "Russisch");
    // An unknown code shows the English entry, itself translated while German is active.
    EXPECT_EQ(app.get_language_display("xx"), "Englisch");
    // With German active, only "Deutsch" maps to "de"; the English label "German" gives "en",
    // unlike the theme lookup.
    EXPECT_EQ(app.get_language_from_display("German"), "en");
    EXPECT_EQ(app.get_language_from_display("Deutsch"), "de");
    EXPECT_EQ(app.get_language_values().at(1), "Deutsch");
    EXPECT_EQ(app.get_video_resolution_from_display("1280_720"), "1280_720");
    EXPECT_EQ(app.get_video_fps_from_display("60"), "30");
    EXPECT_EQ(app.get_logging_level_display("manual_batch_automation"), "Errors + executions");
    // Mode lookup does no trimming, so "image " matches no mode and yields the "All" label.
    EXPECT_EQ(app.mode_label_for_value("image "), "All");  // no trimming here
    EXPECT_EQ(app.get_mode_values().size(), 4u);
}

TEST_F(Translation, WalkTranslatesEnglishTextsOnceAndKeepsTheirKeys) {
    tk::WidgetProperties& props = interp.widgets();
    interp.call({"ttk::frame", ".walk"});
    interp.call({"ttk::label", ".walk.label", "-text", "Ready"});
    interp.call({"ttk::button", ".walk.button", "-text", "Append"});
    interp.call({"label", ".walk.classic", "-text", "Ready"});
    // "Bereit" is not a key, so the walk leaves this widget alone and records no properties for
    // it.
    interp.call({"ttk::label", ".walk.done", "-text", "Bereit"});
    interp.call({"ttk::label", ".walk.unknown", "-text", "Not a key"});
    tk::TextVar shown(interp, "walk_var", "Ready");
    interp.call({"ttk::label", ".walk.bound", "-textvariable", shown.name()});
    interp.call({"ttk::entry", ".walk.entry"});

    app.vars->language_var.set("de");
    app.apply_language_to_widgets();
    EXPECT_EQ(interp.call({".walk.label", "cget", "-text"}), "Bereit");
    EXPECT_EQ(props.text(".walk.label", SOURCE_TEXT_PROPERTY), "Ready");
    EXPECT_EQ(props.text(".walk.label", FULL_TEXT_PROPERTY), "Bereit");
    EXPECT_EQ(interp.call({".walk.button", "cget", "-text"}), "Anhängen");
    EXPECT_EQ(props.text(".walk.button", FULL_TEXT_PROPERTY), "Anhängen");
    EXPECT_EQ(interp.call({".walk.classic", "cget", "-text"}), "Bereit");
    EXPECT_EQ(props.text(".walk.classic", SOURCE_TEXT_PROPERTY), "Ready");
    // The classic label keeps its source key but gets no full-text property.
    EXPECT_EQ(props.text(".walk.classic", FULL_TEXT_PROPERTY), "");  // only themed buttons and labels
    EXPECT_EQ(interp.call({".walk.done", "cget", "-text"}), "Bereit");
    EXPECT_FALSE(props.has(".walk.done"));
    EXPECT_FALSE(props.has(".walk.unknown"));
    // A widget bound to a text variable keeps showing the variable's value.
    EXPECT_EQ(interp.call({".walk.bound", "cget", "-text"}), "Ready");
    EXPECT_EQ(shown.get(), "Ready");

    // Walking again in English starts from the kept keys.
    app.vars->language_var.set("en");
    app.apply_language_to_widgets();
    EXPECT_EQ(interp.call({".walk.label", "cget", "-text"}), "Ready");
    EXPECT_EQ(interp.call({".walk.classic", "cget", "-text"}), "Ready");
    // Pumping events lets the re-fit requests queued by the walk run before the frame is
    // destroyed.
    pump_for(20ms);  // the idle re-fit requests run without harm
    interp.call({"destroy", ".walk"});
}

}  // namespace
}  // namespace corvanta
