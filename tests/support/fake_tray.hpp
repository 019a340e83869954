// A tray service for tests (it records the icon it was asked for, its stops,
// and how often the main window was to end) and the options of a controller
// that asks no desktop tool. UI test programs only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/corvanta_app.hpp"
#include "app/window/desktop_hooks.hpp"

namespace corvanta::testing {

inline CorvantaApp::Options quiet_desktop_options(DesktopSystem desktop) {
    CorvantaApp::Options options;
    options.detect_system_theme = [] { return std::string("dark"); };
    options.xrandr.run = [](const std::vector<std::string>&, std::chrono::milliseconds) { return ToolRun{}; };
    options.desktop = desktop;
    return options;
}

struct FakeTray {
    struct Icon : TrayIcon {
        explicit Icon(FakeTray& owner) : owner(owner) {}
        void stop() override {
            ++owner.stops;
            if (owner.stop_throws) throw std::runtime_error("tray gone");
        }
        FakeTray& owner;
    };
    void install(CorvantaApp& app) {
        app.desktop_hooks().tray_available = [this] { return available; };
        app.desktop_hooks().create_tray_icon =
            [this](const TrayIconSpec& given) -> std::unique_ptr<TrayIcon> {
            ++creations;
            if (!create_error.empty()) throw std::runtime_error(create_error);
            spec = given;
            return std::make_unique<Icon>(*this);
        };
        app.desktop_hooks().destroy_root = [this] { ++root_destroyed; };
    }
    // A menu item chosen on the icon's own thread.
    void choose(std::size_t item) {
        std::thread([this, item] { spec.menu.at(item).action(); }).join();
    }
    bool available = true;
    std::string create_error;
    bool stop_throws = false;
    TrayIconSpec spec;
    int creations = 0, stops = 0, root_destroyed = 0;
};

}  // namespace corvanta::testing
