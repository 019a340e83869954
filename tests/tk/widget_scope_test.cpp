#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tk_fixture.hpp"
#include "tk/command.hpp"
#include "tk/interp.hpp"
#include "tk/scope.hpp"
#include "tk/timer.hpp"
#include "tk/variable.hpp"
#include "tk/widget.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;

TEST(TkWidget, CreatesConfiguresPlacesAndDestroys) {
    Interp& interp = shared_tk();
    const Widget root = root_widget(interp);
    const Widget frame = ttk_frame(root, "wframe", {{"-padding", 4}});
    EXPECT_EQ(frame.path(), ".wframe");
    int clicks = 0;
    // Outside text stays one word: nothing of it runs as script.
    const Widget button = ttk_button(frame, "go", {{"-text", "[exit 3] $x {"}}).on_command([&] { ++clicks; });
    EXPECT_EQ(button.path(), ".wframe.go");
    EXPECT_EQ(button.cget("-text"), "[exit 3] $x {");
    button.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "ew"}});
    frame.grid_columnconfigure(1, {{"-weight", 1}});
    frame.pack({{"-fill", "x"}});
    EXPECT_EQ(interp.call({"grid", "info", button.path()}).find("-column 1") != std::string::npos, true);
    button.call({"invoke"});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.winfo_class(), "TButton");
    EXPECT_EQ(button.toplevel().path(), ".");
    EXPECT_EQ(frame.children().size(), 1u);

    const Widget unnamed = ttk_label(frame, "");
    EXPECT_EQ(unnamed.path().rfind(".wframe.w", 0), 0u);
    EXPECT_NE(ttk_label(frame, "").path(), unnamed.path());

    button.configure({{"-text", "Stop"}, {"-width", 12}});
    EXPECT_EQ(button.cget("-width"), "12");
    EXPECT_FALSE(button.try_configure({{"-no-such-option", 1}}));
    EXPECT_THROW(button.configure({{"-no-such-option", 1}}), TclError);
    button.grid_remove();
    EXPECT_EQ(interp.call({"grid", "info", button.path()}), "");

    frame.destroy();
    EXPECT_FALSE(button.exists());
    EXPECT_FALSE(frame.exists());
    frame.destroy();  // already gone: nothing happens
    EXPECT_FALSE(Widget().exists());
}

TEST(TkWidget, TypedWinfoReadersOfAMappedWidget) {
    Interp& interp = shared_tk();
    const Widget top = toplevel(root_widget(interp), "winfo_top");
    top.call({"configure", "-width", 200, "-height", 120});
    interp.call({"wm", "geometry", top.path(), "200x120+30+40"});
    ASSERT_TRUE(pump_until([&] { return top.ismapped() && top.width() == 200; }));
    EXPECT_EQ(top.height(), 120);
    EXPECT_GT(top.reqwidth(), 0);
    EXPECT_GE(top.rootx(), 0);
    top.destroy();
}

// Class, "all" and root bindings that a scope made go again with it, and only
// they: the toolkit's own class bindings and other scripts stay as they were.
TEST(TkScope, ReleasesExactlyWhatItRegistered) {
    Interp& interp = shared_tk();
    // Events reach mapped windows only.
    interp.call({"wm", "deiconify", "."});
    ASSERT_TRUE(pump_until([&] { return root_widget(interp).ismapped(); }));
    const std::string wheel_before = interp.call({"bind", "TCombobox", "<MouseWheel>"});
    ASSERT_FALSE(wheel_before.empty());
    interp.call({"bind", "all", "<<ScopePing>>", "+set ::scope_other 1"});
    TextVar var(interp, "", "a");
    int traced = 0, fired = 0, pinged = 0;
    {
        Scope scope(interp);
        scope.bind("all", "<<ScopePing>>", [&] { ++pinged; });
        scope.bind(".", "<<ScopePing>>", [&] { ++pinged; });
        scope.bind("TCombobox", "<MouseWheel>", [] {}, {}, BindMode::replace);
        scope.trace(var, [&] { ++traced; });
        scope.after(1, [&] { ++fired; });
        scope.after(60000, [&] { ++fired; });
        const std::string name = scope.command([] { return std::string("pong"); });
        EXPECT_EQ(interp.call({name}), "pong");
        const Scope::Counts counts = scope.counts();
        EXPECT_EQ(counts.bindings, 3u);
        EXPECT_EQ(counts.traces, 1u);
        EXPECT_EQ(counts.commands, 1u);
        EXPECT_EQ(counts.timers, 2u);

        interp.call({"event", "generate", ".", "<<ScopePing>>"});
        EXPECT_EQ(pinged, 2);
        var.set("b");
        EXPECT_EQ(traced, 1);
        ASSERT_TRUE(pump_until([&] { return fired == 1; }));
        EXPECT_EQ(scope.counts().timers, 1u);
        EXPECT_NE(interp.call({"bind", "TCombobox", "<MouseWheel>"}), wheel_before);
        scope.release();
        EXPECT_EQ(interp.call({"info", "commands", name}), "");
        const Scope::Counts after = scope.counts();
        EXPECT_EQ(after.bindings + after.traces + after.commands + after.timers, 0u);
    }
    interp.call({"event", "generate", ".", "<<ScopePing>>"});
    var.set("c");
    EXPECT_EQ(pinged, 2);
    EXPECT_EQ(traced, 1);
    EXPECT_EQ(interp.call({"bind", "all", "<<ScopePing>>"}), "set ::scope_other 1");
    EXPECT_EQ(interp.call({"bind", "TCombobox", "<MouseWheel>"}), wheel_before);
    EXPECT_EQ(interp.call({"bind", "."}).find("<<ScopePing>>"), std::string::npos);
    interp.call({"bind", "all", "<<ScopePing>>", ""});
}

TEST(TkUnbind, TakesOffOneAddedScriptOfAClassTag) {
    Interp& interp = shared_tk();
    int first = 0, second = 0;
    const std::string a = bind(interp, "CorvantaUnbindTag", "<<U>>", [&] { ++first; }, {"%W"});
    bind(interp, "CorvantaUnbindTag", "<<U>>", [&] { ++second; });
    interp.call({"ttk::frame", ".unbound"});
    interp.call({"bindtags", ".unbound", std::vector<std::string>{"CorvantaUnbindTag"}});
    EXPECT_TRUE(unbind(interp, "CorvantaUnbindTag", "<<U>>", a));
    EXPECT_FALSE(unbind(interp, "CorvantaUnbindTag", "<<U>>", a));
    EXPECT_EQ(interp.call({"info", "commands", a}), "");
    interp.call({"event", "generate", ".unbound", "<<U>>"});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    interp.call({"destroy", ".unbound"});
    interp.call({"bind", "CorvantaUnbindTag", "<<U>>", ""});
}

}  // namespace
}  // namespace corvanta::tk
