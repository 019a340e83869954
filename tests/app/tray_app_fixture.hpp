// A fixture for the closing and minimising tests: a controller on the given
// interpreter that asks no desktop tool, with the fake tray service installed
// and its alerts and questions recorded. UI test programs only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/corvanta_app.hpp"
#include "app/dialog_record.hpp"
#include "support/fake_tray.hpp"
#include "support/tk_fixture.hpp"

namespace corvanta::testing {

class TrayAppTest : public ::testing::Test {
protected:
    // The interpreter comes first: a window-manager test starts its desktop before it.
    explicit TrayAppTest(tk::Interp& interp) : interp(interp) {}

    void make_app(DesktopSystem desktop) {
        app = std::make_unique<CorvantaApp>(interp, ".", quiet_desktop_options(desktop));
        tray.install(*app);
        record_dialogs(*app, seen);
    }
    std::string state() { return interp.call({"wm", "state", "."}); }

    tk::Interp& interp;
    ScopedTestAppFolder folder;
    FakeTray tray;
    DialogRecord seen;
    std::unique_ptr<CorvantaApp> app;
};

}  // namespace corvanta::testing
