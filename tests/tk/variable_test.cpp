#include "tk/variable.hpp"

#include <gtest/gtest.h>

#include "support/tk_fixture.hpp"
#include "tk/interp.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::shared_tk;

TEST(TkVariable, TraceFiresOnEveryWriteUntilItsHandleIsGone) {
    Interp& interp = shared_tk();
    TextVar var(interp, "trace_var", "start");
    int writes = 0;
    TraceHandle handle = var.trace_write([&] { ++writes; });
    var.set("same");
    var.set("same");  // a write of the same value is still a write
    interp.call({"set", var.name(), "from tcl"});
    interp.call({"ttk::entry", ".trace_entry", "-textvariable", var.name()});
    interp.call({".trace_entry", "insert", "end", "!"});
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(var.get(), "from tcl!");

    TraceHandle moved = std::move(handle);
    var.set("after move");
    EXPECT_EQ(writes, 5);
    moved.reset();
    var.set("after reset");
    interp.call({".trace_entry", "insert", "end", "?"});
    EXPECT_EQ(writes, 5);
    interp.call({"destroy", ".trace_entry"});
}

TEST(TkVariable, ATraceMayDropItsOwnHandle) {
    Interp& interp = shared_tk();
    FlagVar var(interp, "self_drop_var");
    int writes = 0;
    TraceHandle handle;
    handle = var.trace_write([&] {
        ++writes;
        handle.reset();
    });
    var.set(true);
    var.set(false);
    EXPECT_EQ(writes, 1);
}

TEST(TkVariable, MalformedOrMissingValuesReadAsTheDefault) {
    Interp& interp = shared_tk();
    FlagVar flag(interp, "typed_flag", true);
    WholeVar whole(interp, "typed_whole", 82);
    NumberVar number(interp, "typed_number", 1.5);

    struct Case {
        std::string text;
        bool flag;
        long long whole;
        double number;
    };
    const Case cases[] = {
        {"0", false, 0, 0.0},     {"yes", true, 82, 1.5},   {"off", false, 82, 1.5},
        {"maybe", true, 82, 1.5}, {"82.7", true, 82, 82.7}, {"-3.9", true, -3, -3.9},
        {"", true, 82, 1.5},      {"1e400", true, 82, 1.5}, {" 12 ", true, 12, 12.0},
    };
    for (const Case& c : cases) {
        flag.set_raw_text(c.text);
        whole.set_raw_text(c.text);
        number.set_raw_text(c.text);
        EXPECT_EQ(flag.get(), c.flag) << c.text;
        EXPECT_EQ(whole.get(), c.whole) << c.text;
        EXPECT_DOUBLE_EQ(number.get(), c.number) << c.text;
    }
    interp.call({"unset", whole.name()});
    EXPECT_EQ(whole.get(), 82);
    whole.set(7);
    EXPECT_EQ(whole.get(), 7);
    EXPECT_EQ(whole.raw_text(), "7");
}

TEST(TkVariable, DestroyingTheWrapperUnsetsTheVariable) {
    Interp& interp = shared_tk();
    std::string name;
    {
        TextVar var(interp, "", "x");
        name = var.name();
        EXPECT_EQ(interp.call({"info", "exists", name}), "1");
    }
    EXPECT_EQ(interp.call({"info", "exists", name}), "0");
}

}  // namespace
}  // namespace corvanta::tk
