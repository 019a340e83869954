#include "tk/interp.hpp"

#include <gtest/gtest.h>

#include "support/tk_fixture.hpp"
#include "tk/command.hpp"
#include "tk/variable.hpp"

namespace corvanta::tk {
namespace {

using corvanta::testing::shared_tk;

// Script characters, a character outside the BMP, accents, CJK and a backslash.
const std::string TRICKY =
    "a [exit 3] $env(HOME) {x} } { \\n \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD";

TEST(TkInterp, MissingToolkitIsToldApartFromOtherStartFailures) {
    shared_tk();  // Tcl is initialised
    StartOptions missing;
    missing.toolkit = "CorvantaNoSuchToolkit";
    EXPECT_THROW(Interp{missing}, ToolkitMissing);

    StartOptions no_display;
    no_display.display = ":999";
    try {
        Interp second(no_display);
        FAIL() << "started without a display";
    } catch (const ToolkitMissing& e) {
        FAIL() << "a missing display counted as a missing toolkit: " << e.what();
    } catch (const TclError& e) {
        EXPECT_NE(std::string(e.what()).find("display"), std::string::npos) << e.what();
    }
}

TEST(TkInterp, TextPassesThroughWidgetsVariablesAndCommandsUnchanged) {
    Interp& interp = shared_tk();
    interp.call({"ttk::label", ".rt_label", "-text", TRICKY});
    EXPECT_EQ(interp.call({".rt_label", "cget", "-text"}), TRICKY);

    interp.call({"ttk::entry", ".rt_entry"});
    interp.call({".rt_entry", "insert", "0", TRICKY});
    EXPECT_EQ(interp.call({".rt_entry", "get"}), TRICKY);

    TextVar var(interp, "rt_var");
    var.set(TRICKY);
    EXPECT_EQ(var.get(), TRICKY);
    // Written by a widget, read from C++.
    interp.call({".rt_entry", "configure", "-textvariable", var.name()});
    interp.call({".rt_entry", "delete", "0", "end"});
    interp.call({".rt_entry", "insert", "0", TRICKY});
    EXPECT_EQ(var.get(), TRICKY);

    std::string received;
    auto echo = create_command(interp, [&](const Words& words) {
        received = words.at(0);
        return Reply{words.at(0)};
    });
    EXPECT_EQ(interp.call({echo->name(), TRICKY}), TRICKY);
    EXPECT_EQ(received, TRICKY);

    // NUL survives the variable path too.
    const std::string with_nul("a\0b", 3);
    var.set(with_nul);
    EXPECT_EQ(var.get(), with_nul);

    interp.call({"destroy", ".rt_label", ".rt_entry"});
}

TEST(TkInterp, ConversionRestoresCharactersOutsideTheBmp) {
    shared_tk();
    const std::string emoji = "\xF0\x9F\xA7\xA9";  // U+1F9E9
    const std::string internal = to_tcl_utf8(emoji);
    EXPECT_EQ(from_tcl_utf8(internal), emoji);
    EXPECT_EQ(to_tcl_utf8("plain ascii"), "plain ascii");
    // What Tcl computes on the text comes back as real UTF-8.
    Interp& interp = shared_tk();
    EXPECT_EQ(interp.call({"string", "range", "x" + emoji + "y", "1", "end-1"}), emoji);
}

TEST(TkInterp, ErrorsBecomeExceptionsWithTheMessage) {
    Interp& interp = shared_tk();
    try {
        interp.call({"error", "broken \xC3\xA9"});
        FAIL();
    } catch (const TclError& e) {
        EXPECT_STREQ(e.what(), "broken \xC3\xA9");
    }
    EXPECT_FALSE(interp.try_call({"no_such_command_here"}));
    EXPECT_FALSE(interp.require_package("CorvantaNoSuchPackage"));
    EXPECT_EQ(interp.call_list({"list", "a b", "{", "c"}), (std::vector<std::string>{"a b", "{", "c"}));
}

}  // namespace
}  // namespace corvanta::tk
