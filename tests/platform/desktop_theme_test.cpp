/*
 * Tests how the desktop theme is detected as "dark" or "light". On Linux the order is GTK_THEME,
 * then the gsettings color-scheme key, then the gtk-theme key. On macOS "defaults read" is used,
 * and on Windows an injected reader of the apps-use-light-theme value. Fake tools record each call
 * so the tests can check which probes ran, in what order and how often. An injected runner checks
 * the time-out passed to each probe, and effective_theme_mode asks the system only when the choice
 * is neither light nor dark.
 */
#include "platform/desktop_theme.hpp"

#include <gtest/gtest.h>

#include "support/fake_tools.hpp"

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeTools;

ThemeProbeOptions linux_options(std::optional<std::string> gtk_theme = std::nullopt,
                                std::chrono::milliseconds timeout = 20s) {
    ThemeProbeOptions options;
    options.system = DesktopSystem::unix_like;
    // Only GTK_THEME is answered and every other variable reads as unset, so the caller's real
    // environment cannot change the results.
    options.getenv = [gtk_theme](const char* name) {
        return std::string(name) == "GTK_THEME" ? gtk_theme : std::nullopt;
    };
    options.timeout = timeout;
    return options;
}

TEST(DesktopThemeTest, LinuxProbesInOrderEachAtMostOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> gtk_theme;
        std::string gsettings;  // body of the fake; empty: not installed
        std::string expected;
        std::vector<std::string> keys_asked;
    };
    // The fake is called as "get <schema> <key>", so it picks its answer by $3, the key name.
    auto body = [&](const std::string& scheme, const std::string& theme) {
        return "case \"$3\" in color-scheme) " + scheme + ";; gtk-theme) " + theme + ";; esac";
    };
    // In the first case, "Adwaita:DARK" settles the result before gsettings is called. Plain
    // "Adwaita" in the third case does not, so both keys are asked. A failing, hanging or
    // unreadable probe is skipped rather than ending detection.
    const std::vector<Case> cases{
        {"GTK_THEME dark wins without gsettings", "Adwaita:DARK", body("echo \"'default'\"", "echo x"), "dark", {}},
        {"colour scheme prefers dark", std::nullopt, body("echo \"'prefer-dark'\"", "echo x"), "dark", {"color-scheme"}},
        {"gtk theme named dark", "Adwaita", body("echo \"'default'\"", "echo \"'Adwaita-dark'\""), "dark",
         {"color-scheme", "gtk-theme"}},
        {"failing key is skipped", std::nullopt, body("exit 1", "echo \"'Yaru-Dark'\""), "dark",
         {"color-scheme", "gtk-theme"}},
        {"neither says dark", std::nullopt, body("echo \"'default'\"", "echo \"'Adwaita'\""), "light",
         {"color-scheme", "gtk-theme"}},
        {"no gsettings installed", std::nullopt, "", "light", {}},
        {"hanging probes are skipped", std::nullopt, body("exec sleep 30", "exec sleep 30"), "light",
         {"color-scheme", "gtk-theme"}},
        {"undecodable output is a failed probe", std::nullopt,
         body("printf \"'dark\\377'\"", "echo \"'Adwaita'\""), "light", {"color-scheme", "gtk-theme"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        if (!c.gsettings.empty()) tools.add("gsettings", c.gsettings);
        // Only the hanging fake is meant to reach its limit.
        const auto timeout = c.gsettings.find("sleep") != std::string::npos ? 1000ms : 20s;
        EXPECT_EQ(detect_system_theme_mode(linux_options(c.gtk_theme, timeout)), c.expected);
        std::vector<std::string> asked;
        for (const auto& call : tools.calls("gsettings")) {
            // Each probe must be exactly "get", the interface schema and one key.
            ASSERT_EQ(call.size(), 3u);
            EXPECT_EQ(call[0], "get");
            EXPECT_EQ(call[1], "org.gnome.desktop.interface");
            asked.push_back(call[2]);
        }
        EXPECT_EQ(asked, c.keys_asked);
    }
}

TEST(DesktopThemeTest, MacosAndWindowsProbes) {
    struct Case {
        std::string defaults_body;
        std::string expected;
    };
    // Output "Dark" means dark. A non-zero exit or "Light" means light, and each case runs exactly
    // one defaults call.
    for (const Case& c : {Case{"echo Dark", "dark"},
                          // Light mode: the key does not exist and defaults exits non-zero.
                          Case{"echo 'The domain/default pair does not exist' >&2; exit 1", "light"},
                          Case{"echo Light", "light"}}) {
        SCOPED_TRACE(c.defaults_body);
        FakeTools tools;
        tools.add("defaults", c.defaults_body);
        ThemeProbeOptions options;
        options.system = DesktopSystem::macos;
        EXPECT_EQ(detect_system_theme_mode(options), c.expected);
        EXPECT_EQ(tools.calls("defaults"), (std::vector<std::vector<std::string>>{{"read", "-g", "AppleInterfaceStyle"}}));
    }
    {
        // With no defaults tool at all, detection still answers light.
        FakeTools tools;  // no defaults at all
        ThemeProbeOptions options;
        options.system = DesktopSystem::macos;
        EXPECT_EQ(detect_system_theme_mode(options), "light");
    }
    ThemeProbeOptions windows;
    windows.system = DesktopSystem::windows;
    // A missing value or 0 gives dark, and any non-zero value, such as 7, gives light.
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<unsigned long>, std::string>>{
             {std::nullopt, "dark"}, {0ul, "dark"}, {1ul, "light"}, {7ul, "light"}}) {
        windows.read_apps_use_light_theme = [value = value] { return value; };
        EXPECT_EQ(detect_system_theme_mode(windows), expected);
    }
}

TEST(DesktopThemeTest, EffectiveThemeAsksTheSystemOnlyForOtherChoices) {
    struct Case {
        const char* choice;
        std::string system;
        std::string expected;
        int detections;
    };
    // Choices are trimmed and case-folded. "light" and "dark" never call the detector, while
    // "system", an empty or blank choice and an unknown word each call it exactly once.
    for (const Case& c : {Case{"  Light ", "dark", "light", 0}, Case{"DARK", "light", "dark", 0},
                          Case{"system", "light", "light", 1}, Case{"", "dark", "dark", 1},
                          Case{"   ", "light", "light", 1}, Case{"blue", "light", "light", 1}}) {
        SCOPED_TRACE(c.choice);
        int detections = 0;
        EXPECT_EQ(effective_theme_mode(c.choice, [&] { return ++detections, c.system; }), c.expected);
        EXPECT_EQ(detections, c.detections);
    }
    // A blank choice normalizes to "system".
    EXPECT_EQ(normalize_theme_choice("  "), "system");
}

TEST(DesktopThemeTest, InjectedRunnerCountsEachProbeOnce) {
    ThemeProbeOptions options = linux_options();
    std::vector<std::vector<std::string>> runs;
    // The injected runner stands in for starting processes and also checks that each probe gets
    // the configured 20-second limit.
    options.run = [&](const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
        EXPECT_EQ(timeout, 20s);
        runs.push_back(argv);
        return ToolRun{true, 0, "'default'\n"};
    };
    // Both keys answer 'default', so neither says dark: the result is light after exactly two
    // runs.
    EXPECT_EQ(effective_theme_mode("system", options), "light");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"}));
    EXPECT_EQ(runs[1][3], "gtk-theme");
    // Without a set value, the time-out for each probe is two seconds.
    EXPECT_EQ(ThemeProbeOptions{}.timeout, 2000ms);
}

}  // namespace
}  // namespace corvanta
