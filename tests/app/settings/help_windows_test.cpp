/*
 * Drives the real app in the shared Tk interpreter to check the help windows end to end. The first
 * test swaps the popup service for a recorder and walks the widget tree for "?" buttons. It
 * invokes each one and compares the recorded title, text, size and parent with the matching topic.
 * The second test switches the language variable and checks that help texts follow it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/settings/help_texts.hpp"
#include "app/state_variables.hpp"
#include "app/window/header_bar.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta {
namespace {

using corvanta::testing::shared_tk;

// Arguments of one recorded show_info_popup call.
struct Popup {
    std::string title, text, parent;
    int width, height;
};

// Depth-first walk over winfo children from path. A TButton whose label is "?" is collected,
// unless its path is skip.
void collect_help_buttons(tk::Interp& interp, const std::string& path, const std::string& skip,
                          std::vector<std::string>& out) {
    if (path != skip && interp.call({"winfo", "class", path}) == "TButton" &&
        interp.call({path, "cget", "-text"}) == "?")
        out.push_back(path);
    for (const std::string& child : interp.call_list({"winfo", "children", path}))
        collect_help_buttons(interp, child, skip, out);
}

// Every "?" of the main window opens the window of its topic with the topic's
// title, text and size; the header's "?" is the About button and opens none.
TEST(HelpWindows, EveryQuestionMarkOpensItsTopic) {
    tk::Interp& interp = shared_tk();
    CorvantaApp app(interp);
    std::vector<Popup> shown;
    // Replaced before any button is invoked, so every help request lands in shown instead of the
    // previous handler.
    app.root_services->show_info_popup = [&](const std::string& title, const std::string& text,
                                             const std::string& parent, int width, int height) {
        shown.push_back({title, text, parent, width, height});
    };
    std::vector<std::string> buttons;
    collect_help_buttons(interp, ".", app.header_bar->about_button.path(), buttons);
    ASSERT_GE(buttons.size(), 3u);

    std::set<std::string> titles;
    const auto english = [](std::string_view text) { return std::string(text); };
    for (const std::string& button : buttons) {
        SCOPED_TRACE(button);
        const std::size_t before = shown.size();
        interp.call({button, "invoke"});
        // Each invoke must produce exactly one popup.
        ASSERT_EQ(shown.size(), before + 1);
        const Popup& popup = shown.back();
        const help::HelpTopic* topic = help::find_help_topic_by_title(popup.title);
        ASSERT_NE(topic, nullptr) << popup.title;
        EXPECT_EQ(popup.text, help::compose_help_text(*topic, english));
        EXPECT_EQ(popup.width, topic->width);
        EXPECT_EQ(popup.height, topic->height);
        // Every help window is parented to the root window ".".
        EXPECT_EQ(popup.parent, ".");
        titles.insert(popup.title);
    }
    for (const char* title : {"Workflows", "Batch Queue", "Queue"}) EXPECT_TRUE(titles.contains(title)) << title;
    const auto workflows = std::find_if(shown.begin(), shown.end(), [](const Popup& p) { return p.title == "Workflows"; });
    ASSERT_NE(workflows, shown.end());
    EXPECT_EQ(workflows->width, 760);
    EXPECT_EQ(workflows->height, 560);
}

TEST(HelpWindows, TextsFollowTheInterfaceLanguage) {
    tk::Interp& interp = shared_tk();
    CorvantaApp app(interp);
    app.vars->language_var.set("de");
    // Looked up by builder name; after switching to "de", the bullet must carry the translated
    // word.
    const std::string text = app.help_text("build_video_export_help_message");
    EXPECT_NE(text.find("\n- " + app.t("Low") + "\n"), std::string::npos);
    // Makes sure "Low" really has a German translation, so the previous check could fail.
    EXPECT_NE(app.t("Low"), "Low");
    // An unknown builder name yields an empty text rather than an error.
    EXPECT_EQ(app.help_text("no_such_builder"), "");
    app.vars->language_var.set("en");
    EXPECT_TRUE(app.help_text("build_video_export_help_message").starts_with("Target format controls output format.\n"));
}

}  // namespace
}  // namespace corvanta
