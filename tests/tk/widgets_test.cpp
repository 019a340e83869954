#include "tk/widgets.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/tk_fixture.hpp"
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

}  // namespace
}  // namespace corvanta::tk
