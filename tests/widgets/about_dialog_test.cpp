/*
 * Tests the About dialog, which takes its translation, palette and geometry hook from root
 * services published on its master. Without those services it falls back to English, a dark
 * palette and a fixed 1280x850 size. It wraps its body text to the canvas width and holds a grab
 * until it is closed. The fixture gives each test a freshly mapped toplevel on the shared Tk
 * interpreter and destroys it afterwards. The last test opens the dialog from the application's
 * header bar and checks that reopening it builds a new window.
 */
#include "widgets/about_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/corvanta_app.hpp"
#include "app/shell/theme.hpp"
#include "app/translator.hpp"
#include "app/window/header_bar.hpp"
#include "constants.hpp"
#include "support/fake_tray.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "app_folders.hpp"

namespace corvanta {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;

// Splits on '\n' and keeps empty pieces, so "a\n\nb" gives three lines and a text ending in a
// newline gives a trailing "". The piece after the last newline is always pushed, so an empty text
// gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition assigns end before the body uses it, and start moves past each newline found.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

struct AboutDialogTest : ::testing::Test {
    tk::Interp& interp = shared_tk();
    tk::Widget master;

    void SetUp() override {
        master = tk::toplevel(tk::root_widget(interp), "");
        // Setup fails if the master never becomes mapped within pump_until's wait, so no test runs
        // against an unmapped parent.
        ASSERT_TRUE(pump_until([&] { return master.ismapped(); }));
    }
    void TearDown() override { master.destroy(); }
};

TEST_F(AboutDialogTest, TakesTextsPaletteAndSizeFromTheMastersServices) {
    Translator german;
    german.set_language("de");
    auto services = std::make_shared<RootServices>();
    services->t = [&german](std::string_view text) { return german.t(text); };
    const Palette light = palette_for("light");
    services->colors = std::map<std::string, std::string>(light.begin(), light.end());
    std::vector<std::string> sized;
    // The fake hook records the requested role and sizes as text and then forces 1100x700. The
    // test therefore checks the requested size through this record and not through the window.
    services->apply_dialog_geometry = [&](const std::string& dialog, const std::string& role, const DialogSize& size) {
        sized.push_back(role + " " + std::to_string(*size.width) + "x" + std::to_string(*size.height) + " min " +
                        std::to_string(*size.min_width) + "x" + std::to_string(*size.min_height));
        interp.call({"wm", "geometry", dialog, "1100x700"});
    };
    // Services are published before the dialog is built, because the check on sized right after
    // construction shows it reads them while constructing.
    publish_root_services(interp, master.path(), services);
    const auto t = services->t;

    AboutDialog dialog(interp, master.path());
    EXPECT_EQ(sized, std::vector<std::string>{"help 1280x850 min 980x420"});
    // The product name and the version stay as they are in every language.
    EXPECT_EQ(interp.call({"wm", "title", dialog.window.path()}), t("About") + " Corvanta");
    // Without this guard, a missing German text would equal the English one and the comparisons
    // built from t would pass without proving anything.
    EXPECT_NE(t("About"), "About");
    const tk::Widget left = dialog.content.child("header").child("text");
    EXPECT_EQ(left.child("name").cget("-text"), "Corvanta");
    EXPECT_NE(left.child("version").cget("-text").find("1.0.1"), std::string::npos);
    EXPECT_EQ(left.child("highlights").cget("-text"),
              "- " + t("Mixed image and video batches") + "\n- " +
                  t("Subtitle generation with burn-in or sidecar SRT output") + "\n- " +
                  t("Tray/background mode for automation workflows and folder monitoring"));
    EXPECT_EQ(dialog.window.cget("-background"), light.at("surface"));
    EXPECT_EQ(left.child("name").cget("-foreground"), light.at("text"));

    const std::vector<std::string> lines = lines_of(dialog.build_about_text());
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[2], "- " + t("Live model switching for ONNX Runtime and whisper without restart"));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], t("Disclaimer"));
    EXPECT_EQ(lines[9], "- " + t("Test settings on single files before large batches"));
    EXPECT_EQ(lines[14], t("© 2026 The Corvanta Authors. All rights reserved."));
    EXPECT_EQ(lines[15], APP_WEBSITE);
    EXPECT_EQ(dialog.body_label.cget("-text"), dialog.build_about_text());

    // The packaged icon at 144 x 144, to the right of the texts.
    ASSERT_FALSE(dialog.icon_image.empty());
    EXPECT_EQ(interp.call({"image", "width", dialog.icon_image}), "144");
    EXPECT_EQ(interp.call({"image", "height", dialog.icon_image}), "144");

    // Modal until Close.
    ASSERT_TRUE(pump_until([&] { return interp.call({"grab", "current"}) == dialog.window.path(); }));
    // Invoking Close must both close the window and release the grab, and the next two checks
    // cover each effect.
    dialog.close_button.call({"invoke"});
    EXPECT_FALSE(dialog.is_open());
    EXPECT_EQ(interp.call({"grab", "current"}), "");
}

TEST_F(AboutDialogTest, WithoutServicesOrIconItIsEnglishDarkAndFixedInSize) {
    corvanta::testing::TempDir no_resources;
    // The override is reset right after construction so that later tests see the normal resource
    // root. The empty icon_image checked below shows the icon is looked up during construction.
    set_resource_root_override(no_resources.path());
    AboutDialog dialog(interp, master.path());
    set_resource_root_override({});

    EXPECT_EQ(interp.call({"wm", "title", dialog.window.path()}), "About Corvanta");
    EXPECT_EQ(dialog.window.cget("-background"), "#1a1d21");
    EXPECT_EQ(dialog.content.child("header").child("text").child("name").cget("-foreground"), "#f1f3f5");
    EXPECT_EQ(lines_of(dialog.build_about_text())[7], "Disclaimer");
    EXPECT_TRUE(dialog.icon_image.empty());
    // With no icon, the header keeps only its text column.
    EXPECT_EQ(dialog.content.child("header").children().size(), 1u);
    EXPECT_EQ(interp.call({"wm", "minsize", dialog.window.path()}), "980 420");
    ASSERT_TRUE(pump_until([&] { return dialog.window.width() == 1280 && dialog.window.height() == 850; }))
        << dialog.window.width() << "x" << dialog.window.height();
    // The content fits: no scrollbar, and the body wraps to the canvas.
    ASSERT_TRUE(pump_until([&] { return dialog.body_label.cget("-wraplength") == std::to_string(dialog.canvas.width() - 48); }));
    EXPECT_TRUE(pump_until([&] { return !dialog.scrollbar.ismapped(); }));

    // Too low for the content: the scrollbar comes.
    interp.call({"wm", "geometry", dialog.window.path(), "980x420"});
    EXPECT_TRUE(pump_until([&] { return dialog.scrollbar.ismapped(); }));
}

TEST_F(AboutDialogTest, BodyWrapsAtTheCanvasWidthLessItsMarginsDownToAFloor) {
    AboutDialog dialog(interp, master.path());
    // Before any Configure event arrives, the body starts with a wrap length of 640.
    EXPECT_EQ(dialog.body_label.cget("-wraplength"), "640");
    // Each pair is a canvas width and its expected wrap, width - 48 but never below 420. For
    // example 980 gives 932, 468 gives exactly 420, and 467 would give 419 so it clamps to 420.
    const std::vector<std::pair<int, int>> cases = {{980, 932}, {1280, 1232}, {468, 420}, {467, 420}, {200, 420}};
    for (const auto& [canvas_width, wrap] : cases) {
        SCOPED_TRACE(canvas_width);
        // A synthetic Configure event drives the resize handler directly, without resizing the
        // window.
        interp.call({"event", "generate", dialog.canvas.path(), "<Configure>", "-width", canvas_width, "-height", 500});
        EXPECT_EQ(dialog.body_label.cget("-wraplength"), std::to_string(wrap));
    }
}

TEST(AboutFromTheHeader, OpensOverTheMainWindowWithoutWaiting) {
    corvanta::testing::ScopedTestAppFolder folder;
    tk::Interp& interp = shared_tk();
    CorvantaApp app(interp, ".", corvanta::testing::quiet_desktop_options(DesktopSystem::unix_like));
    ASSERT_TRUE(pump_until([&] { return interp.call({"winfo", "ismapped", "."}) == "1"; }));
    // Returns at once: the window is open while the invoke is done.
    app.header_bar->about_button.call({"invoke"});
    ASSERT_TRUE(app.about_dialog && app.about_dialog->is_open());
    EXPECT_EQ(interp.call({"wm", "transient", app.about_dialog->window.path()}), ".");
    EXPECT_EQ(app.about_dialog->window.cget("-background"), app.colors.at("surface"));
    const std::string first = app.about_dialog->window.path();
    app.about_dialog->close();
    app.open_about();
    EXPECT_TRUE(app.about_dialog->is_open());
    // The new path shows that close destroys the window and open_about creates a fresh one instead
    // of reusing it.
    EXPECT_NE(app.about_dialog->window.path(), first);
}

}  // namespace
}  // namespace corvanta
