#include "tk/widgets.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tk_fixture.hpp"
#include "tk/command.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::shared_tk;

TEST(TkWidgetProperties, ErasedWithTheirWidgetAndItsChildren) {
    Interp& interp = shared_tk();
    WidgetProperties& props = interp.widgets();
    interp.call({"ttk::frame", ".props"});
    interp.call({"ttk::label", ".props.child"});
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    ASSERT_TRUE(props.set_text(".props", "_corvanta_source_text", "Ready"));
    ASSERT_TRUE(props.set(".props.child", "owned", std::any(owned)));
    owned.reset();
    EXPECT_EQ(props.text(".props", "_corvanta_source_text"), "Ready");
    EXPECT_EQ(**props.get<std::shared_ptr<int>>(".props.child", "owned"), 7);
    EXPECT_EQ(props.text(".props", "missing"), "");

    interp.call({"destroy", ".props"});
    EXPECT_FALSE(props.has(".props"));
    EXPECT_FALSE(props.has(".props.child"));
    EXPECT_TRUE(watch.expired());

    // A new widget under the same path starts without properties.
    interp.call({"ttk::frame", ".props"});
    EXPECT_EQ(props.text(".props", "_corvanta_source_text"), "");
    ASSERT_TRUE(props.set_text(".props", "k", "v"));
    EXPECT_TRUE(props.erase(".props", "k"));
    EXPECT_FALSE(props.erase(".props", "k"));
    interp.call({"destroy", ".props"});
    EXPECT_FALSE(props.has(".props"));

    EXPECT_FALSE(props.set_text(".no_such_widget", "k", "v"));
    EXPECT_FALSE(props.has(".no_such_widget"));
}

// The widget's own <Destroy> bindings still run (their commands outlive the
// erasing of its properties), and values stored while it is being destroyed
// are not kept: the path is free for a new widget.
TEST(TkWidgetProperties, DestroyBindingsRunAndNothingIsKeptForADyingWidget) {
    Interp& interp = shared_tk();
    WidgetProperties& props = interp.widgets();
    interp.call({"proc", "bgerror", "message", "lappend ::corvanta_bg_errors $message"});
    interp.call({"ttk::frame", ".dying"});
    interp.call({"ttk::frame", ".dying.child"});
    ASSERT_TRUE(props.set_text(".dying", "early", "x"));
    bool ran = false, child_ran = false, stored = true;
    const std::string own = bind(interp, ".dying", "<Destroy>", [&] {
        ran = true;
        stored = props.set_text(".dying", "late", "y");
    });
    bind(interp, ".dying.child", "<Destroy>", [&] {
        child_ran = true;
        props.set_text(".dying", "from_child", "z");
    });
    interp.call({"destroy", ".dying"});
    // The commands go at the next idle moment, however long the machine takes to get there.
    ASSERT_TRUE(corvanta::testing::pump_until([&] { return interp.call({"info", "commands", own}).empty(); }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(child_ran);
    EXPECT_FALSE(stored);
    EXPECT_FALSE(props.has(".dying"));
    EXPECT_EQ(interp.call({"info", "exists", "::corvanta_bg_errors"}), "0");

    interp.call({"ttk::frame", ".dying"});
    EXPECT_EQ(props.text(".dying", "late"), "");
    EXPECT_EQ(props.text(".dying", "from_child"), "");
    interp.call({"destroy", ".dying"});
    interp.call({"rename", "bgerror", ""});
}

}  // namespace
}  // namespace corvanta::tk
