/*
 * Checks how xrandr output becomes monitor rectangles and how one rectangle is then picked.
 * parse_xrandr_monitors reads either the --listactivemonitors form (second argument true) or the
 * --query form (false), and takes the primary flag from "*" or the word "primary". The selectors
 * choose the monitor under a known pointer when asked to, else the primary, else the first.
 * get_linux_monitor_bounds runs the two xrandr commands in turn, and get_preferred_screen_bounds
 * falls back to the toolkit size when xrandr gives nothing.
 */
#include "platform/monitors.hpp"

#include <gtest/gtest.h>

#include "support/fake_tools.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;

// Primary listed first, a second monitor to its right.
const char* TWO_ACTIVE =
    "Monitors: 2\n"
    " 0: +*DP-1 2560/597x1440/336+0+0  DP-1\n"
    " 1: +HDMI-1 1920/527x1080/296+2560+0  HDMI-1\n";

// A monitor left of and one above the primary, which is listed last.
const char* THREE_ACTIVE =
    "Monitors: 3\n"
    " 0: +DP-2 1600/340x900/190+-1600+100  DP-2\n"
    " 1: +HDMI-2 1280/300x1024/240+0+-1024  HDMI-2\n"
    " 2: +*eDP-1 1920/344x1080/194+0+0  eDP-1\n";

// The --query form: only a "connected" output with a WxH+X+Y geometry yields a monitor. HDMI-1 has
// no geometry and DP-3 is disconnected, so the expectation below lists just two monitors, in
// listing order.
const char* QUERY =
    "Screen 0: minimum 320 x 200, current 4480 x 1440, maximum 16384 x 16384\n"
    "eDP-1 connected 1920x1080+2560+360 (normal left inverted right x axis y axis) 344mm x 194mm\n"
    "   1920x1080     60.00*+\n"
    "DP-1 connected primary 2560x1440+0+0 (normal left inverted right x axis y axis) 597mm x 336mm\n"
    "HDMI-1 connected (normal left inverted right x axis y axis)\n"
    "DP-3 disconnected (normal left inverted right x axis y axis)\n";

TEST(MonitorsTest, ReadsBothListings) {
    // In the active form, "2560/597x1440/336+0+0" reads as width 2560, height 1440 at x 0, y 0;
    // the numbers after each "/" are not part of the rectangle.
    EXPECT_EQ(parse_xrandr_monitors(TWO_ACTIVE, true),
              (std::vector<Monitor>{{{0, 0, 2560, 1440}, true}, {{2560, 0, 1920, 1080}, false}}));
    EXPECT_EQ(parse_xrandr_monitors(THREE_ACTIVE, true),
              (std::vector<Monitor>{{{-1600, 100, 1600, 900}, false},
                                    {{0, -1024, 1280, 1024}, false},
                                    {{0, 0, 1920, 1080}, true}}));
    EXPECT_EQ(parse_xrandr_monitors(QUERY, false),
              (std::vector<Monitor>{{{2560, 360, 1920, 1080}, false}, {{0, 0, 2560, 1440}, true}}));
    // Each reader only knows its own form; the active-monitors line must start with a blank.
    EXPECT_TRUE(parse_xrandr_monitors(QUERY, true).empty());
    EXPECT_TRUE(parse_xrandr_monitors(TWO_ACTIVE, false).empty());
    EXPECT_TRUE(parse_xrandr_monitors("0: +*DP-1 2560/597x1440/336+0+0  DP-1\n", true).empty());
    EXPECT_TRUE(parse_xrandr_monitors("", true).empty());
    // A width too large for the reader's integer type gives no monitor at all rather than a
    // clipped one.
    EXPECT_TRUE(parse_xrandr_monitors(" 0: +*DP-1 99999999999/1x1080/1+0+0\n", true).empty());
}

TEST(MonitorsTest, ChoosesThePreferredMonitor) {
    struct Case {
        const char* name;
        const char* output;
        bool active;
        bool prefer_pointer;
        PointerPosition pointer;
        std::optional<ScreenBounds> expected;
    };
    // Rectangles end before x + width, so in THREE_ACTIVE DP-2 covers x -1600 to -1 and pointer x
    // 0 falls on eDP-1. HDMI-2 covers y -1024 to -1, so y 500 misses it.
    const std::vector<Case> cases{
        {"pointer on the second monitor", TWO_ACTIVE, true, true, {3000, 500}, ScreenBounds{2560, 0, 1920, 1080}},
        {"pointer ignored unless preferred", TWO_ACTIVE, true, false, {3000, 500}, ScreenBounds{0, 0, 2560, 1440}},
        {"pointer unknown: primary", TWO_ACTIVE, true, true, {}, ScreenBounds{0, 0, 2560, 1440}},
        {"pointer on the left monitor", THREE_ACTIVE, true, true, {-1, 500}, ScreenBounds{-1600, 100, 1600, 900}},
        {"right edge belongs to the neighbour", THREE_ACTIVE, true, true, {0, 500}, ScreenBounds{0, 0, 1920, 1080}},
        {"primary listed last", THREE_ACTIVE, true, false, {}, ScreenBounds{0, 0, 1920, 1080}},
        {"query form primary", QUERY, false, false, {}, ScreenBounds{0, 0, 2560, 1440}},
        {"no primary: first", " 0: +A 800/1x600/1+10+20 A\n 1: +B 800/1x600/1+810+20 B\n", true, false, {},
         ScreenBounds{10, 20, 800, 600}},
        {"nothing matches", "Monitors: 0\n", true, true, {1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_xrandr_monitor_output(c.output, c.active, c.prefer_pointer, c.pointer), c.expected);
    }
    // (-800, 400) lies inside DP-2, which spans x -1600..-1 and y 100..999.
    EXPECT_EQ(parse_xrandr_monitor_output_for_point(THREE_ACTIVE, true, -800, 400), (ScreenBounds{-1600, 100, 1600, 900}));
    // (100, -10) is above eDP-1 and inside HDMI-2's rows -1024..-1.
    EXPECT_EQ(parse_xrandr_monitor_output_for_point(THREE_ACTIVE, true, 100, -10), (ScreenBounds{0, -1024, 1280, 1024}));
    // A point on no monitor (one was unplugged): the first monitor.
    EXPECT_EQ(parse_xrandr_monitor_output_for_point(THREE_ACTIVE, true, 9000, 9000), (ScreenBounds{-1600, 100, 1600, 900}));
    // With no monitors at all there is nothing to fall back to, so the result is empty rather than
    // a made-up size.
    EXPECT_EQ(parse_xrandr_monitor_output_for_point("", true, 0, 0), std::nullopt);
}

TEST(MonitorsTest, RunsXrandrAndFallsBack) {
    struct Case {
        const char* name;
        std::string body;  // empty: xrandr not installed
        std::optional<ScreenBounds> expected;
        std::size_t runs;
    };
    // Wraps QUERY in a here-document, so a fake that reaches this part prints the --query listing
    // whatever its arguments.
    const std::string query = std::string("cat <<'EOF'\n") + QUERY + "EOF";
    // The pointer (3000, 500) is passed as preferred. It lies on HDMI-1 in TWO_ACTIVE (x from
    // 2560) and on eDP-1 in QUERY (x 2560..4479, y 360..1439), so each case shows which listing
    // was used. Output of blanks only counts as no answer, just like a failing command.
    const std::vector<Case> cases{
        {"active monitors answer", std::string("[ \"$1\" = --listactivemonitors ] && cat <<'EOF'\n") + TWO_ACTIVE + "EOF",
         ScreenBounds{2560, 0, 1920, 1080}, 1},
        {"failing first command", "[ \"$1\" = --listactivemonitors ] && exit 1\n" + query, ScreenBounds{2560, 360, 1920, 1080}, 2},
        {"only blanks", "[ \"$1\" = --listactivemonitors ] && { echo '   '; exit 0; }\n" + query, ScreenBounds{2560, 360, 1920, 1080}, 2},
        {"hangs", "exec sleep 30", std::nullopt, 2},
        {"not installed", "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        if (!c.body.empty()) tools.add("xrandr", c.body);
        // Only the hanging fake is meant to reach its limit; a busy machine may start the others slowly.
        XrandrOptions options;
        // The hanging case is run twice, once per command, so about two seconds in all at 1000ms
        // each.
        options.timeout = c.body.find("sleep") != std::string::npos ? 1000ms : 20s;
        EXPECT_EQ(get_linux_monitor_bounds(true, {3000, 500}, options), c.expected);
        const auto calls = tools.calls("xrandr");
        EXPECT_EQ(calls.size(), c.runs);
        if (!calls.empty()) {
            // The active listing is always asked for first, and --query only after it gave nothing
            // usable.
            EXPECT_EQ(calls[0], std::vector<std::string>{"--listactivemonitors"});
        }
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1], std::vector<std::string>{"--query"});
        }
    }
}

TEST(MonitorsTest, PreferredScreenEndsAtTheToolkitSize) {
    FakeTools tools;  // no xrandr
    ScreenQuery query;
    query.system = DesktopSystem::unix_like;
    query.toolkit_width = 1024;
    query.toolkit_height = 768;
    EXPECT_EQ(get_preferred_screen_bounds(query), (ScreenBounds{0, 0, 1024, 768}));
    // A toolkit that cannot tell the size.
    query.toolkit_width = query.toolkit_height = 0;
    // A toolkit reporting zero size gives a fixed 1280x800 at the origin.
    EXPECT_EQ(get_preferred_screen_bounds(query), (ScreenBounds{0, 0, 1280, 800}));
    query.system = DesktopSystem::macos;
    query.toolkit_width = 2560;
    query.toolkit_height = 1600;
    EXPECT_EQ(get_preferred_screen_bounds(query), (ScreenBounds{0, 0, 2560, 1600}));
    // On macOS the point is not looked up; the toolkit size is returned as is.
    EXPECT_EQ(get_screen_bounds_for_point(5, 5, query), (ScreenBounds{0, 0, 2560, 1600}));
    EXPECT_EQ(XrandrOptions{}.timeout, 3000ms);
}

}  // namespace
}  // namespace corvanta
