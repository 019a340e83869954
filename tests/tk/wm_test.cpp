#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"
#include "tk/widget.hpp"
#include "tk/wm.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::pump_until;
using corvanta::testing::shared_tk;

TEST(TkWidget, ParentManagerAndViewableFollowTheTree) {
    Interp& interp = shared_tk();
    const Widget root = root_widget(interp);
    EXPECT_FALSE(root.parent());

    const Widget top = toplevel(root, "tree_top");
    const Widget frame = ttk_frame(top, "frame");
    const Widget label = ttk_label(frame, "label", {{"-text", "x"}});
    EXPECT_EQ(label.parent(), frame);
    EXPECT_EQ(frame.parent(), top);
    EXPECT_EQ(top.parent().path(), ".");

    EXPECT_EQ(label.manager(), "");
    label.grid();
    EXPECT_EQ(label.manager(), "grid");
    frame.pack();
    EXPECT_EQ(frame.manager(), "pack");
    ASSERT_TRUE(pump_until([&] { return label.viewable(); }));

    // Mapped itself, but its top-level is withdrawn: not viewable.
    wm::withdraw(top);
    ASSERT_TRUE(pump_until([&] { return !top.ismapped(); }));
    EXPECT_FALSE(label.viewable());

    EXPECT_GT(label.screenwidth(), 0);
    EXPECT_EQ(label.screenwidth(), std::stoi(interp.call({"winfo", "screenwidth", "."})));
    EXPECT_EQ(label.screenheight(), std::stoi(interp.call({"winfo", "screenheight", "."})));
    top.destroy();
    EXPECT_THROW(label.parent(), TclError);
    EXPECT_THROW(label.manager(), TclError);
}

TEST(TkAttempt, GivesTheValueOrNothingOnceTheWidgetIsGone) {
    Interp& interp = shared_tk();
    const Widget top = toplevel(root_widget(interp), "attempt_top");
    EXPECT_EQ(attempt([&] { return top.winfo_class(); }), std::optional<std::string>("Toplevel"));
    EXPECT_TRUE(attempt([&] { wm::title(top, "here"); }));
    top.destroy();
    EXPECT_EQ(attempt([&] { return top.width(); }), std::nullopt);
    EXPECT_EQ(attempt([&] { return top.winfo_class(); }).value_or("gone"), "gone");
    EXPECT_FALSE(attempt([&] { wm::title(top, "gone"); }));
    EXPECT_FALSE(attempt([&] { wm::withdraw(top); }));
}

TEST(TkWm, EachCallReachesTheWindowManagerAsTheToolkitReadsItBack) {
    Interp& interp = shared_tk();
    const Widget top = toplevel(root_widget(interp), "wm_top");
    const std::string& path = top.path();

    // Outside text stays one word.
    wm::title(top, "Title [exit 3] $x {");
    EXPECT_EQ(interp.call({"wm", "title", path}), "Title [exit 3] $x {");

    wm::minsize(top, 210, 130);
    EXPECT_EQ(interp.call({"wm", "minsize", path}), "210 130");
    wm::maxsize(top, 900, 700);
    EXPECT_EQ(interp.call({"wm", "maxsize", path}), "900 700");
    wm::set_geometry(top, "240x150+20+30");
    ASSERT_TRUE(pump_until([&] { return top.ismapped() && top.width() == 240; }));
    EXPECT_EQ(top.height(), 150);
    EXPECT_EQ(wm::geometry(top).substr(0, 7), "240x150");
    EXPECT_EQ(wm::state(top), "normal");

    wm::withdraw(top);
    EXPECT_EQ(wm::state(top), "withdrawn");
    wm::deiconify(top);
    EXPECT_EQ(wm::state(top), "normal");

    wm::set_attribute(top, "-alpha", 0.5);
    EXPECT_EQ(wm::attribute(top, "-alpha"), "0.5");
    wm::set_attribute(top, "-type", "dialog");
    EXPECT_EQ(wm::attribute(top, "-type"), "dialog");
    EXPECT_THROW(wm::attribute(top, "-no-such-attribute"), TclError);

    wm::overrideredirect(top, true);
    EXPECT_EQ(interp.call({"wm", "overrideredirect", path}), "1");
    wm::overrideredirect(top, false);
    EXPECT_EQ(interp.call({"wm", "overrideredirect", path}), "0");

    wm::protocol(top, "WM_DELETE_WINDOW", "corvanta_close_probe");
    EXPECT_EQ(interp.call({"wm", "protocol", path, "WM_DELETE_WINDOW"}), "corvanta_close_probe");
    wm::protocol(top, "WM_DELETE_WINDOW", "");
    EXPECT_EQ(interp.call({"wm", "protocol", path, "WM_DELETE_WINDOW"}), "");

    // A widget that is not a top-level is refused.
    const Widget inner = ttk_frame(top, "inner");
    EXPECT_THROW(wm::title(inner, "no"), TclError);
    top.destroy();
    EXPECT_THROW(wm::state(top), TclError);
}

}  // namespace
}  // namespace corvanta::tk
