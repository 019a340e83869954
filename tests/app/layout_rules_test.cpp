#include "app/window/layout_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta {
namespace {

TEST(LayoutRules, ColumnSwitchHasAHysteresisBand) {
    // Shrinking from 1500 px: two columns down to 1319, one at 1318.
    std::string mode(TWO_COLUMNS);
    for (int width = 1500; width >= 1319; --width) {
        mode = next_layout_mode(mode, width);
        ASSERT_EQ(mode, TWO_COLUMNS) << width;
    }
    EXPECT_EQ(next_layout_mode(mode, 1318), ONE_COLUMN);
    // Widening again: one column up to 1417, two at 1418.
    mode = ONE_COLUMN;
    for (int width = 800; width <= 1417; ++width) {
        mode = next_layout_mode(mode, width);
        ASSERT_EQ(mode, ONE_COLUMN) << width;
    }
    EXPECT_EQ(next_layout_mode(mode, 1418), TWO_COLUMNS);
}

TEST(LayoutRules, SplitKeepsTheMinimumsAndTheProportion) {
    struct Case {
        int body, left, right;
    };
    for (const Case& c : std::vector<Case>{{1400, 630, 755}, {2215, 1000, 1200}, {1270, 630, 625}, {900, 630, 625},
                                           {0, 630, 625}}) {
        EXPECT_EQ(main_split_widths(c.body), std::make_pair(c.left, c.right)) << c.body;
    }
}

TEST(LayoutRules, NotebookHeightGrowsAtOnceAndShrinksOnlyByALargeStep) {
    struct Case {
        int remembered, content;
        bool single;
        int result;
    };
    for (const Case& c : std::vector<Case>{
             {0, 100, false, 320},     // a short page still gets 320
             {500, 700, false, 720},   // growing at once
             {720, 570, false, 720},   // 150 shorter: kept in two columns
             {720, 570, true, 590},    // ... and shrunk in one column
             {720, 479, false, 499},   // more than 220 shorter
             {720, 480, false, 720},   // exactly 220 shorter: kept
         }) {
        EXPECT_EQ(damped_notebook_height(c.remembered, c.content, c.single), c.result)
            << c.remembered << " " << c.content << " " << c.single;
    }
}

TEST(LayoutRules, WheelStepsPerPlatform) {
    double acc = 0.0;
    EXPECT_EQ(wheel_units(WheelButton::down, 0, DesktopSystem::unix_like, acc), 3);
    EXPECT_EQ(wheel_units(WheelButton::up, 0, DesktopSystem::unix_like, acc), -3);
    EXPECT_EQ(wheel_units(WheelButton::none, 240, DesktopSystem::windows, acc), -2);
    EXPECT_EQ(wheel_units(WheelButton::none, 60, DesktopSystem::windows, acc), -1);
    EXPECT_EQ(wheel_units(WheelButton::none, -120, DesktopSystem::windows, acc), 1);
    EXPECT_EQ(wheel_units(WheelButton::none, 0, DesktopSystem::windows, acc), 0);
    // macOS accumulates: 1, 1, 1, 2 give nothing, nothing, one up, nothing; then 5 gives two up.
    std::vector<int> steps;
    for (double delta : {1.0, 1.0, 1.0, 2.0, 5.0}) steps.push_back(wheel_units(WheelButton::none, delta, DesktopSystem::macos, acc));
    EXPECT_EQ(steps, (std::vector<int>{0, 0, -1, 0, -2}));
    EXPECT_DOUBLE_EQ(acc, 1.0);
    EXPECT_EQ(wheel_units(WheelButton::none, -7.0, DesktopSystem::macos, acc), 2);
    EXPECT_DOUBLE_EQ(acc, 0.0);
}

}  // namespace
}  // namespace corvanta
