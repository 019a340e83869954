#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/corvanta_app.hpp"
#include "app/root.hpp"
#include "app/shell/theme.hpp"
#include "app/state_variables.hpp"
#include "app/window/queue_panel.hpp"
#include "services/preset_manager.hpp"
#include "support/temp_dir.hpp"
#include "support/tk_fixture.hpp"
#include "app_folders.hpp"
#include "tk/command.hpp"

namespace corvanta {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;

TEST(MainWindow, TitledSizedThemedAndShownAtIdle) {
    tk::Interp& interp = shared_tk();
    CorvantaApp app(interp);
    EXPECT_EQ(interp.call({"wm", "title", "."}), "Corvanta 1.0.1");
    EXPECT_EQ(interp.call({"wm", "minsize", "."}), "773 400");
    EXPECT_EQ(interp.call({"ttk::style", "theme", "use"}), "clam");
    // Hidden while it is built, shown at the first idle moment.
    EXPECT_EQ(interp.call({"wm", "state", "."}), "withdrawn");
    EXPECT_TRUE(pump_until([&] { return interp.call({"winfo", "ismapped", "."}) == "1"; }));
    EXPECT_EQ(interp.call({"wm", "state", "."}), "normal");
    EXPECT_GE(std::stoi(interp.call({"winfo", "width", "."})), 773);
}

// The controller's destructor destroys what it built: a second controller in
// the same program starts on an empty root, with no timer of the first pending.
TEST(MainWindow, ASecondControllerStartsClean) {
    tk::Interp& interp = shared_tk();
    const std::size_t timers_before = tk::pending_timer_count(interp);
    for (int round = 0; round < 2; ++round) {
        {
            CorvantaApp app(interp);
            ASSERT_NE(app.queue_panel, nullptr);
            EXPECT_TRUE(app.queue_panel->frame.exists());
            EXPECT_FALSE(interp.call_list({"winfo", "children", "."}).empty());
        }
        EXPECT_EQ(interp.call_list({"winfo", "children", "."}), std::vector<std::string>{}) << round;
        EXPECT_EQ(tk::pending_timer_count(interp), timers_before) << round;
    }
}

TEST(MainWindow, OpensThePresetStoreOfTheApplicationFolder) {
    tk::Interp& interp = shared_tk();
    const corvanta::testing::ScopedTestAppFolder folder;
    CorvantaApp app(interp);
    ASSERT_NE(app.preset_manager, nullptr);
    EXPECT_EQ(app.preset_manager->path(), folder.path() / "corvanta_presets.json");
    // A first start seeds the collection file with the built-in presets.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "corvanta_presets.json"));
    EXPECT_FALSE(app.preset_manager->list_names().empty());
}

TEST(MainWindow, DialogsFindTheRootServicesThroughTheirMaster) {
    tk::Interp& interp = shared_tk();
    {
        CorvantaApp app(interp);
        interp.call({"toplevel", ".dialog"});
        interp.call({"ttk::frame", ".inner"});
        auto services = find_root_services(interp, ".inner");
        ASSERT_NE(services, nullptr);
        ASSERT_TRUE(services->t);
        EXPECT_EQ(services->t("Ready"), app.t("Ready"));
        EXPECT_EQ(services->language_var, &app.vars->language_var);
        EXPECT_TRUE(services->ask_yes_no_dialog && services->choose_file && services->choose_files &&
                    services->choose_directory && services->choose_save_file && services->apply_dialog_geometry &&
                    services->fit_dialog_to_content);
        // Every colour of the palette in use, and nothing else.
        const Palette palette = palette_for(app.get_effective_theme_mode());
        EXPECT_EQ(services->colors, (std::map<std::string, std::string>(palette.begin(), palette.end())));
        // A dialog's own top-level window carries none.
        EXPECT_EQ(find_root_services(interp, ".dialog"), nullptr);
        interp.call({"destroy", ".dialog", ".inner"});
    }
    EXPECT_EQ(find_root_services(interp, "."), nullptr);
    EXPECT_EQ(find_root_services(interp, ".no_such_window"), nullptr);
}

TEST(Root, DragAndDropNeverOnMacOs) {
    tk::Interp& interp = shared_tk();
    EXPECT_FALSE(load_drag_and_drop(interp, DesktopSystem::macos));
    EXPECT_TRUE(load_drag_and_drop(interp, DesktopSystem::unix_like));  // tkdnd is installed here
}

// The photo holds the scaled icon's pixels as they are: channel order, rows and transparency.
TEST(Root, AppIconPhotoHoldsTheScaledIconPixels) {
    tk::Interp& interp = shared_tk();
    const IconPixels pixels = scaled_app_icon(96);
    ASSERT_EQ(pixels.side, 96);
    ASSERT_EQ(pixels.rgba.size(), 96u * 96u * 4u);
    const std::string image = create_app_icon_photo(interp, 96);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(interp.call({"image", "width", image}), "96");
    int opaque = 0;
    for (int y = 0; y < 96; y += 5) {
        for (int x = 0; x < 96; x += 3) {
            const unsigned char* p = &pixels.rgba[(static_cast<std::size_t>(y) * 96 + x) * 4];
            const bool clear = p[3] == 0;
            EXPECT_EQ(interp.call({image, "transparency", "get", x, y}), clear ? "1" : "0") << x << "," << y;
            if (clear) continue;
            ++opaque;
            EXPECT_EQ(interp.call({image, "get", x, y}),
                      std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]))
                << x << "," << y;
        }
    }
    EXPECT_GT(opaque, 100);
    interp.call({"image", "delete", image});
}

// The icon read once at start-up is the packaged file as the toolkit's own
// decoder reads it, and the header's copy is the same picture scaled.
TEST(Root, WindowIconFromDecodedPixelsShowsThePackagedPng) {
    tk::Interp& interp = shared_tk();
    const auto png = resolve_app_icon_png();
    ASSERT_TRUE(png.has_value());
    const AppIcons icons = load_app_icons(96);
    ASSERT_EQ(icons.header.side, 96);
    ASSERT_EQ(icons.header.rgba, scaled_app_icon(96).rgba);
    const std::string reference = interp.call({"image", "create", "photo", "-file", *png});
    const int side = std::stoi(interp.call({"image", "width", reference}));
    ASSERT_EQ(icons.full.side, side);
    ASSERT_EQ(icons.full.rgba.size(), static_cast<std::size_t>(side) * side * 4);

    const std::string image = set_window_icons(interp, ".", DesktopSystem::unix_like, icons.full);
    EXPECT_EQ(image, "corvanta_app_icon");
    EXPECT_EQ(interp.call({"image", "width", image}), std::to_string(side));
    EXPECT_EQ(interp.call({"image", "height", image}), std::to_string(side));
    int opaque = 0;
    for (int y = 0; y < side; y += side / 23) {
        for (int x = 0; x < side; x += side / 17) {
            const std::string clear = interp.call({reference, "transparency", "get", x, y});
            EXPECT_EQ(interp.call({image, "transparency", "get", x, y}), clear) << x << "," << y;
            if (clear == "1") continue;
            ++opaque;
            EXPECT_EQ(interp.call({image, "get", x, y}), interp.call({reference, "get", x, y}))
                << x << "," << y;
        }
    }
    EXPECT_GT(opaque, 50);
    interp.call({"image", "delete", reference});
}

// What waits for the first drawing runs once: at the idle moment after a turn
// of the event loop, or at a press before then, ahead of the press's binding;
// never before start(), and not once its owner is gone.
TEST(Root, WorkAfterTheFirstDrawingRunsOnceAtIdleOrAtAnEarlierPress) {
    tk::Interp& interp = shared_tk();
    int idle_runs = 0;
    AfterFirstDrawing at_idle(interp, [&] { ++idle_runs; });
    interp.call({"update"});  // every due timer and idle callback runs
    EXPECT_EQ(idle_runs, 0);
    at_idle.start();
    EXPECT_EQ(idle_runs, 0);
    EXPECT_TRUE(pump_until([&] { return idle_runs == 1; }));
    EXPECT_TRUE(at_idle.done());
    at_idle.start();
    interp.call({"update"});
    EXPECT_EQ(idle_runs, 1);

    interp.call({"toplevel", ".early"});
    interp.call({"ttk::frame", ".early.area", "-width", 80, "-height", 40});
    interp.call({"pack", ".early.area"});
    interp.call({"update"});
    std::vector<std::string> seen;
    auto binding = tk::create_command(interp, [&] { seen.push_back("binding"); });
    interp.call({"bind", ".early.area", "<ButtonPress-1>", binding->name()});
    AfterFirstDrawing at_press(interp, [&] { seen.push_back("work"); });
    at_press.start();
    interp.call({"event", "generate", ".early.area", "<ButtonPress-1>", "-x", 5, "-y", 5});
    EXPECT_EQ(seen, (std::vector<std::string>{"work", "binding"}));
    interp.call({"update"});
    EXPECT_EQ(seen, (std::vector<std::string>{"work", "binding"}));

    int dropped_runs = 0;
    {
        AfterFirstDrawing dropped(interp, [&] { ++dropped_runs; });
        dropped.start();
    }
    interp.call({"update"});
    interp.call({"event", "generate", ".early.area", "<ButtonPress-1>", "-x", 5, "-y", 5});
    EXPECT_EQ(dropped_runs, 0);
    interp.call({"destroy", ".early"});
}

TEST(Root, WindowIconsFromThePackagedPngOrNoneWithoutFailing) {
    tk::Interp& interp = shared_tk();
    ASSERT_TRUE(resolve_app_icon_png().has_value());  // assets/ sits beside the test program
    const std::string image = set_window_icons(interp, ".", DesktopSystem::unix_like);
    EXPECT_EQ(image, "corvanta_app_icon");
    EXPECT_EQ(interp.call({"image", "type", image}), "photo");
    EXPECT_GT(std::stoi(interp.call({"image", "width", image})), 0);

    corvanta::testing::TempDir empty;
    set_resource_root_override(empty.path());
    EXPECT_FALSE(resolve_app_icon_png().has_value());
    EXPECT_FALSE(resolve_app_icon_ico().has_value());
    EXPECT_EQ(set_window_icons(interp, ".", DesktopSystem::windows), "");
    empty.write("favicon.ico", "not really an icon");
    empty.write("assets/app_icon.png", "not really a png");
    EXPECT_EQ(resolve_app_icon_ico(), empty.path() / "favicon.ico");
    EXPECT_NO_THROW(set_window_icons(interp, ".", DesktopSystem::windows));
    set_resource_root_override({});
}

}  // namespace
}  // namespace corvanta
