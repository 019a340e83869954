// Reads whether the desktop prefers a dark or a light look, and decides the
// effective theme from the user's choice ("system", "dark", "light").
// The probes are child processes with a 2 s limit each (gsettings on Linux,
// defaults on macOS) or a registry read on Windows; they never throw, and a probe
// that cannot run, fails or times out simply gives no answer. Call from the UI
// thread (the probes block their caller; at most 4 s on Linux).
//
// Run the detection once per style build and reuse the answer: the palette and
// the scrollbar colours must come from the same reading.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_tools.hpp"

namespace corvanta {

inline constexpr std::chrono::milliseconds THEME_PROBE_TIMEOUT{2000};

struct ThemeProbeOptions {
    DesktopSystem system = current_desktop_system();
    // Runs gsettings / defaults; tests count or fake the calls here.
    ToolRunner run = run_desktop_tool;
    std::chrono::milliseconds timeout = THEME_PROBE_TIMEOUT;
    // Reads an environment variable ("GTK_THEME"); none when unset.
    std::function<std::optional<std::string>(const char* name)> getenv;
    // Reads "AppsUseLightTheme" on Windows; none when the value cannot be read.
    std::function<std::optional<unsigned long>()> read_apps_use_light_theme;
};

// The user's choice trimmed and lower-cased; an empty choice reads "system".
std::string normalize_theme_choice(std::string_view choice);

// Each probe gives "dark", "light", or none when it has no answer of its own.
// GTK_THEME containing "dark" (any case): "dark"; otherwise none.
std::optional<std::string> probe_gtk_theme_variable(const ThemeProbeOptions& options = {});
// gsettings get org.gnome.desktop.interface <key> (key "color-scheme" or
// "gtk-theme"): "dark" when it exits 0 and its output contains "dark"; "light"
// when it exits 0 otherwise; none when it fails, cannot start or times out.
std::optional<std::string> probe_gsettings(std::string_view key, const ThemeProbeOptions& options = {});
// defaults read -g AppleInterfaceStyle: "dark" when it exits 0 and prints
// "dark"; "light" in every other case (the key is absent in light mode).
std::string probe_macos_defaults(const ThemeProbeOptions& options = {});
// AppsUseLightTheme: non-zero "light", zero "dark", unreadable "dark".
std::string probe_windows_registry(const ThemeProbeOptions& options = {});

// "dark" or "light" from the operating system. Linux runs GTK_THEME first and
// then the two gsettings keys in order, stopping at the first "dark"; each
// probe runs at most once per call.
std::string detect_system_theme_mode(const ThemeProbeOptions& options = {});

// "dark" or "light" for the user's choice; only a choice that is neither asks
// the system (through detect, called at most once).
std::string effective_theme_mode(std::string_view choice, const std::function<std::string()>& detect);
std::string effective_theme_mode(std::string_view choice, const ThemeProbeOptions& options = {});

}  // namespace corvanta
