// The image and video option pages, left by the first window for after its
// map: built then (or on selection), they show what pages built with the
// window show; and the styles' walk over the widget tree.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/corvanta_app.hpp"
#include "app/state_variables.hpp"
#include "app/window/options_notebook.hpp"
#include "models.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::ScopedTestAppFolder;
using corvanta::testing::shared_tk;

CorvantaApp::Options options_for(const std::string& theme, bool later) {
    CorvantaApp::Options options;
    options.detect_system_theme = [theme] { return theme; };
    options.xrandr.run = [](const std::vector<std::string>&, std::chrono::milliseconds) { return ToolRun{}; };
    options.build_hidden_pages_after_map = later;
    return options;
}

bool answer(tk::Interp& interp, std::initializer_list<tk::Arg> words, std::string& out) {
    try {
        out = interp.call(words);
        return true;
    } catch (const tk::TclError&) {
        return false;
    }
}

// Every widget under the two pages in tree order, with what a user sees of it:
// class, geometry manager, text, style, state, values and shown value.
// Generated widget and variable names carry a process-wide number and are left out.
std::vector<std::string> describe_pages(CorvantaApp& app) {
    tk::Interp& interp = app.interp;
    std::vector<std::string> out;
    const std::regex generated(R"(\.w[0-9]+)"), generated_variable(R"(::corvanta::var[0-9]+)");
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        std::string line = std::regex_replace(path, generated, ".w#");
        line += " " + interp.call({"winfo", "class", path}) + " [" + interp.call({"winfo", "manager", path}) +
                "]";
        for (const char* option : {"-text", "-style", "-values", "-textvariable", "-image"}) {
            std::string value;
            if (answer(interp, {path, "cget", option}, value))
                line += std::string(" ") + option + "=" + value;
        }
        std::string state;
        if (answer(interp, {path, "state"}, state)) line += " state=" + state;
        std::string shown;
        if (answer(interp, {path, "get"}, shown)) line += " get=" + shown;
        out.push_back(std::regex_replace(line, generated_variable, "var#"));
        for (const std::string& child : interp.call_list({"winfo", "children", path})) walk(child);
    };
    for (std::size_t page = 1; page < app.options_notebook->pages.size(); ++page)
        walk(app.options_notebook->pages[page].path());
    return out;
}

struct Case {
    const char* theme;
    const char* language;
    const char* preset;  // applied before the map, so its highlight runs; "" for none
    bool edit_record;    // a record written into the form before the map
};

// Starts the window, brings it to the case's state before it is mapped, maps
// it and waits until every page exists; then the pages as described above.
std::vector<std::string> pages_after_map(const Case& c, bool later) {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    // The language is the saved one: a change in Settings applies at the next start.
    std::ofstream(folder.path() / "corvanta_state.json") << R"({"language": ")" << c.language << R"("})";
    CorvantaApp app(interp, ".", options_for(c.theme, later));
    EXPECT_EQ(app.vars->language_var.get(), c.language);
    EXPECT_EQ(app.option_pages_built(), !later);
    if (later) {
        // Nothing of the two pages exists yet.
        EXPECT_TRUE(interp.call_list({"winfo", "children", app.options_notebook->pages[1].path()}).empty());
    }
    if (*c.preset != '\0') {
        app.vars->preset_var.set(c.preset);
        app.apply_selected_preset();
    }
    if (c.edit_record) {
        BatchSettings record = app.gather_settings();
        record.output_mode = "custom";
        record.resize_mode = "percentage";
        record.subtitle_enabled = true;
        record.subtitle_language = "eo";
        record.lossless = true;
        app.load_settings(record);
    }
    interp.call({"wm", "deiconify", "."});
    EXPECT_TRUE(pump_until([&] {
        return app.option_pages_built() && interp.call({"winfo", "viewable", "."}) == "1";
    }));
    interp.call({"update", "idletasks"});
    std::vector<std::string> described = describe_pages(app);
    interp.call({"wm", "withdraw", "."});
    return described;
}

TEST(HiddenPages, BuiltAfterTheFirstMapTheyShowWhatPagesBuiltWithTheWindowShow) {
    const Case cases[] = {
        {"light", "en", "", false},
        {"dark", "de", "Ecommerce Transparent PNG", false},
        {"light", "de", "TikTok/Instagram/Facebook/YouTube Vertical Videos 9:16", true},
        {"dark", "en", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " " + c.language + " " + c.preset +
                     (c.edit_record ? " edited" : ""));
        const std::vector<std::string> with_window = pages_after_map(c, false);
        const std::vector<std::string> after_map = pages_after_map(c, true);
        ASSERT_GT(with_window.size(), 50u);
        ASSERT_EQ(after_map.size(), with_window.size());
        for (std::size_t i = 0; i < after_map.size(); ++i) EXPECT_EQ(after_map[i], with_window[i]);
    }
}

TEST(HiddenPages, SelectingAPageBeforeTheMapBuildsIt) {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    CorvantaApp app(interp, ".", options_for("light", true));
    ASSERT_FALSE(app.option_pages_built());
    const tk::Widget& notebook = app.options_notebook->notebook;
    const std::string video_shell = interp.call_list({notebook.path(), "tabs"}).at(2);
    notebook.call({"select", video_shell});
    ASSERT_TRUE(pump_until([&] { return app.option_pages_built(); }));
    // The page is there for the notebook to show, with its rows.
    EXPECT_FALSE(interp.call_list({"winfo", "children", app.options_notebook->pages[2].path()}).empty());
    EXPECT_FALSE(app.setting_widgets().empty());
}

TEST(HiddenPages, AThemeRebuildBeforeTheMapBuildsEveryPage) {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    CorvantaApp app(interp, ".", options_for("light", true));
    ASSERT_FALSE(app.option_pages_built());
    app.vars->theme_mode_var.set("dark");
    app.rebuild_ui_for_theme();
    EXPECT_TRUE(app.option_pages_built());
    EXPECT_FALSE(interp.call_list({"winfo", "children", app.options_notebook->pages[1].path()}).empty());
}

// What waits for the first window (the image engine's loading) waits for the
// window itself: the maps of its children reach the root's tag before it shows.
TEST(HiddenPages, WhatWaitsForTheFirstWindowRunsOnceWhenTheWindowItselfIsMapped) {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    CorvantaApp::Options options = options_for("light", true);
    CorvantaApp* made = nullptr;
    int calls = 0;
    std::string mapped_then;
    bool pages_then = true;
    options.after_first_shown = [&] {
        ++calls;
        mapped_then = interp.call({"winfo", "ismapped", "."});
        pages_then = made && made->option_pages_built();
    };
    CorvantaApp app(interp, ".", options);
    made = &app;
    EXPECT_EQ(calls, 0);
    interp.call({"wm", "deiconify", "."});
    ASSERT_TRUE(pump_until([&] { return calls > 0 && app.option_pages_built(); }));
    EXPECT_EQ(mapped_then, "1");
    // The window drew first; the pages left for later come after.
    EXPECT_FALSE(pages_then);
    interp.call({"wm", "withdraw", "."});
    interp.call({"wm", "deiconify", "."});
    ASSERT_TRUE(pump_until([&] { return interp.call({"winfo", "ismapped", "."}) == "1"; }));
    interp.call({"update"});
    EXPECT_EQ(calls, 1);
    interp.call({"wm", "withdraw", "."});
}

// Widgets that existed while the styles were set are told of the new styles
// once; those made afterwards have them already and are not told again; a style
// changed later still reaches every widget.
TEST(HiddenPages, StylesReachEveryWidgetOnce) {
    tk::Interp& interp = shared_tk();
    ScopedTestAppFolder folder;
    CorvantaApp app(interp, ".", options_for("light", false));
    interp.eval(
        "toplevel .older; ttk::label .older.probe -text probe -style Probe.TLabel; pack .older.probe");
    interp.eval("set ::probe_told(older) 0; set ::probe_told(newer) 0");
    interp.eval("bind .older.probe <<ThemeChanged>> {incr ::probe_told(older)}");
    app.configure_style();
    interp.eval("ttk::label .older.newer -text probe -style Probe.TLabel; pack .older.newer");
    interp.eval("bind .older.newer <<ThemeChanged>> {incr ::probe_told(newer)}");
    interp.call({"update", "idletasks"});
    EXPECT_EQ(interp.eval("set ::probe_told(older)"), "1");
    EXPECT_EQ(interp.eval("set ::probe_told(newer)"), "0");

    const int narrow = std::stoi(interp.call({"winfo", "reqwidth", ".older.newer"}));
    interp.eval("ttk::style configure Probe.TLabel -padding 30");
    EXPECT_TRUE(pump_until([&] {
        return std::stoi(interp.call({"winfo", "reqwidth", ".older.newer"})) >= narrow + 60 &&
               std::stoi(interp.call({"winfo", "reqwidth", ".older.probe"})) >= narrow + 60;
    }));
    EXPECT_EQ(interp.eval("set ::probe_told(newer)"), "1");
    interp.eval("destroy .older; ttk::style configure Probe.TLabel -padding 0");
}

}  // namespace
}  // namespace corvanta
